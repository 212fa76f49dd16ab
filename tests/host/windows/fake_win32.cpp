/*
 * Simulates in memory the windowing system and engine interface that a host program calls, so
 * tests can run its start-up, message loop and shutdown. Windows sit in a map by handle, and
 * messages reach their procedures two ways: post queues them for GetMessage and DispatchMessage,
 * while send, creation and destruction go straight through deliver. FakeEngine makes its view
 * window inside the FakeWin32 it refers to and copies some of its calls into that log, so one list
 * shows the order across both. A ScopedFakes must exist before the tested code makes its first
 * call.
 */
#include "fake_win32.h"

#include <algorithm>
#include <cstring>

namespace fake {

namespace {

// Used for the call log: a unit beyond ASCII becomes one question mark, so a surrogate pair shows
// as two.
std::string narrow(const std::u16string &text) {
    std::string out;
    for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// Strict UTF-16 to UTF-8: nothing (false) on an unpaired surrogate.
bool toUtf8(const char16_t *text, std::size_t length, std::string *out) {
    // Output is appended along the way, so after a false return *out may hold the characters
    // before the bad unit. WideToUtf8 passes a local string and drops it.
    for (std::size_t i = 0; i < length; ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            // The bound is tested before the next unit is read, so a high surrogate in last place
            // fails instead of reading past length.
            if (i + 1 >= length || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600, written below as F0 9F 98 80.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        // The lead byte tells the length and each later byte carries six bits: 0xE9 takes the
        // two-byte branch as 0xC0 | 3 and 0x80 | 0x29, which is C3 A9.
        if (c < 0x80) {
            *out += static_cast<char>(c);
        } else if (c < 0x800) {
            *out += static_cast<char>(0xC0 | (c >> 6));
            *out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *out += static_cast<char>(0xE0 | (c >> 12));
            *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *out += static_cast<char>(0xF0 | (c >> 18));
            *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return true;
}

bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// The system's splitting rules: the program name ends at the first blank or is
// quoted as a whole; later arguments are separated by blanks, quotes group, 2n
// backslashes before a quote give n and the quote toggles, 2n+1 give n and a
// literal quote, other backslashes are literal.
std::vector<std::u16string> split(const std::u16string &line) {
    std::vector<std::u16string> args;
    std::size_t i = 0;
    std::u16string program;
    // Backslashes have no special meaning in the program name, so a quoted path keeps its
    // separators as they are.
    if (i < line.size() && line[i] == u'"') {
        ++i;
        while (i < line.size() && line[i] != u'"') program += line[i++];
        if (i < line.size()) ++i;
    } else {
        while (i < line.size() && !isBlank(line[i])) program += line[i++];
    }
    // Pushed even when empty, so the result has at least one element.
    args.push_back(program);
    while (true) {
        while (i < line.size() && isBlank(line[i])) ++i;
        if (i >= line.size()) break;
        std::u16string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || !isBlank(line[i]))) {
            if (line[i] == u'\\') {
                std::size_t n = 0;
                while (i < line.size() && line[i] == u'\\') ++n, ++i;
                if (i < line.size() && line[i] == u'"') {
                    arg.append(n / 2, u'\\');
                    // With an odd count the last backslash escapes the quote and both are consumed
                    // here: a\"b gives a"b. With an even count i stays on the quote, which the
                    // next pass treats as grouping.
                    if (n % 2) {
                        arg += u'"';
                        ++i;
                    }
                } else {
                    arg.append(n, u'\\');
                }
                continue;
            }
            if (line[i] == u'"') {
                // A doubled quote inside a quoted part is one literal quote and the part stays
                // open: "a""b" gives a"b. A lone "" opens and closes, which yields an empty
                // argument.
                if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
                    arg += u'"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg += line[i++];
        }
        args.push_back(arg);
    }
    return args;
}

} // namespace

FakeWin32::FakeWin32() { monitors.push_back({{0, 0, 1920, 1080}, 96}); }
FakeWin32::~FakeWin32() = default;

// Destroyed windows are still found, because DestroyWindow keeps their entry; check alive where it
// matters. The pointer stays valid while other windows are added.
FakeWindow *FakeWin32::window(Hwnd handle) {
    auto it = windows.find(handle);
    return it == windows.end() ? nullptr : it->second.get();
}

// The window has no procedure, so deliver answers 0 for it and records nothing. Its handle comes
// from the counter CreateWindowEx uses, so the two cannot collide.
Hwnd FakeWin32::makeChildWindow() {
    const Hwnd handle = reinterpret_cast<Hwnd>(m_nextHandle++);
    auto w = std::make_unique<FakeWindow>();
    w->className = u"engine-view";
    windows[handle] = std::move(w);
    return handle;
}

void FakeWin32::post(Hwnd window, Uint message, WParam wparam, LParam lparam) {
    m_queue.push_back({window, message, wparam, lparam});
}

LResult FakeWin32::send(Hwnd window, Uint message, WParam wparam, LParam lparam) {
    return deliver(window, message, wparam, lparam);
}

// Whole entries are compared, arguments included: "ShowWindow 1" can match, "ShowWindow" alone
// does not.
int FakeWin32::count(const std::string &call) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

int FakeWin32::indexOf(const std::string &call) const {
    auto it = std::find(calls.begin(), calls.end(), call);
    return it == calls.end() ? -1 : static_cast<int>(it - calls.begin());
}

LResult FakeWin32::deliver(Hwnd handle, Uint message, WParam wparam, LParam lparam) {
    FakeWindow *w = window(handle);
    if (!w || !w->procedure) return 0;
    // Recorded before the call, so messages that the procedure sets off in turn follow the outer
    // one in handled.
    handled.push_back({handle, message, wparam, lparam});
    return w->procedure(handle, message, wparam, lparam);
}

bool FakeWin32::AttachParentConsole() {
    calls.push_back("AttachConsole");
    return parentConsole;
}
bool FakeWin32::IsDebuggerPresent() {
    calls.push_back("IsDebuggerPresent");
    return debugger;
}
bool FakeWin32::AllocConsole() {
    calls.push_back("AllocConsole");
    return allocConsoleWorks;
}
bool FakeWin32::ReopenStdStream(StdStream stream, const char *device) {
    calls.push_back(std::string(stream == StdStream::Output ? "reopen stdout " : "reopen stderr ") + device);
    return stream == StdStream::Output ? reopenOutputWorks : reopenErrorWorks;
}
int FakeWin32::StdOutputDescriptor() { return 7; }
void FakeWin32::DuplicateDescriptor(int from, int to) {
    calls.push_back("dup2 " + std::to_string(from) + " " + std::to_string(to));
}
void FakeWin32::SyncWithStdio() { calls.push_back("sync_with_stdio"); }
// comDepth returns to 0 only when initialisations and CoUninitialize calls balance.
void FakeWin32::CoInitializeApartmentThreaded() {
    calls.push_back("CoInitializeEx");
    ++comDepth;
}
void FakeWin32::CoUninitialize() {
    calls.push_back("CoUninitialize");
    --comDepth;
}
const char16_t *FakeWin32::GetCommandLine() { return commandLine.c_str(); }

// The array must go back through LocalFree. On a scripted failure the result is null and *count is
// left unwritten.
char16_t **FakeWin32::CommandLineToArgv(const char16_t *line, int *count) {
    calls.push_back("CommandLineToArgvW");
    if (failCommandLineSplit) return nullptr;
    // argv points into the strings' buffers, so they live behind a unique_ptr: moving that owner
    // into m_argvStorage leaves the strings at their addresses.
    auto storage = std::make_unique<std::vector<std::u16string>>(split(line));
    auto *argv = new char16_t *[storage->size()];
    for (std::size_t i = 0; i < storage->size(); ++i) argv[i] = (*storage)[i].data();
    *count = static_cast<int>(storage->size());
    m_argvOwners[argv] = storage.get();
    m_argvStorage.push_back(std::move(storage));
    return argv;
}

// Frees only the pointer array; the strings stay in m_argvStorage until the fake is destroyed. A
// pointer not found among the arrays handed out is logged and otherwise ignored.
void FakeWin32::LocalFree(void *memory) {
    calls.push_back("LocalFree");
    auto it = m_argvOwners.find(memory);
    if (it == m_argvOwners.end()) return;
    delete[] static_cast<char16_t **>(memory);
    m_argvOwners.erase(it);
}

// A negative length means null-terminated text, and the terminator is then counted and written:
// "abc" with -1 needs 4 bytes. Room 0 only measures. A result of 0 means bad UTF-16, too little
// room, or an explicit length of 0.
int FakeWin32::WideToUtf8(const char16_t *text, int length, char *out, int room) {
    std::size_t n = 0;
    if (length < 0) {
        while (text[n]) ++n;
    } else {
        n = static_cast<std::size_t>(length);
    }
    std::string utf8;
    if (!toUtf8(text, n, &utf8)) return 0;
    if (length < 0) utf8 += '\0';
    if (room == 0) return static_cast<int>(utf8.size());
    if (static_cast<int>(utf8.size()) > room) return 0;
    std::memcpy(out, utf8.data(), utf8.size());
    return static_cast<int>(utf8.size());
}

std::u16string FakeWin32::ExecutablePath() { return executablePath; }

int FakeWin32::GetMessage(Message *message) {
    calls.push_back("GetMessage");
    if (m_queue.empty() && whenIdle) {
        // Moved to a local first, so the script can install a successor in whenIdle without
        // destroying the function that is running.
        auto idle = std::move(whenIdle);
        idle();
    }
    if (m_queue.empty()) {
        // A loop the test did not script: end it, and leave a trace the test can see.
        calls.push_back("GetMessage on an empty queue");
        return 0;
    }
    *message = m_queue.front();
    m_queue.pop_front();
    // The message is filled in for kWmQuit too, so the exit code can be read from its wparam after
    // the loop ends.
    return message->message == kWmQuit ? 0 : 1;
}

void FakeWin32::TranslateMessage(const Message &) { calls.push_back("TranslateMessage"); }

LResult FakeWin32::DispatchMessage(const Message &message) {
    calls.push_back("DispatchMessage");
    return deliver(message.window, message.message, message.wparam, message.lparam);
}

// The quit message joins the end of the queue, so messages posted earlier are handled first.
void FakeWin32::PostQuitMessage(int exitCode) {
    calls.push_back("PostQuitMessage " + std::to_string(exitCode));
    quitCodes.push_back(exitCode);
    m_queue.push_back({nullptr, kWmQuit, static_cast<WParam>(exitCode), 0});
}

Hinstance FakeWin32::ModuleHandle() { return reinterpret_cast<Hinstance>(0x400000); }

bool FakeWin32::RegisterWindowClass(const WindowClass &windowClass) {
    const std::u16string name = windowClass.className;
    calls.push_back("RegisterClassW " + narrow(name) + " style=" + std::to_string(windowClass.style) +
                    " icon=" + std::to_string(windowClass.iconResource));
    if (m_classes.count(name)) return false;
    // CreateWindowEx copies this procedure into each window, so unregistering the class later does
    // not affect windows already made.
    m_classes[name] = windowClass.procedure;
    registeredClasses.push_back(name);
    return true;
}

bool FakeWin32::UnregisterWindowClass(const char16_t *className, Hinstance) {
    calls.push_back("UnregisterClassW " + narrow(className));
    const bool known = m_classes.erase(className) > 0;
    registeredClasses.erase(std::remove(registeredClasses.begin(), registeredClasses.end(), className),
                            registeredClasses.end());
    return known;
}

Hmonitor FakeWin32::MonitorFromPoint(int x, int y) {
    // The nearest monitor: distance 0 inside, else to the closest edge.
    std::size_t best = 0;
    // -1 means no monitor measured yet. The strict comparison below lets the first monitor win a
    // tie.
    long long bestDistance = -1;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const Rect &r = monitors[i].area;
        // Right and bottom edges lie outside the area: with right = 1920, x = 1919 gives 0 and x =
        // 1920 gives 1.
        const long long dx = x < r.left ? r.left - x : (x >= r.right ? x - r.right + 1 : 0);
        const long long dy = y < r.top ? r.top - y : (y >= r.bottom ? y - r.bottom + 1 : 0);
        const long long d = dx * dx + dy * dy;
        if (bestDistance < 0 || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    // Index plus one keeps the handle of the first monitor from being null; MonitorDpi subtracts
    // it again.
    return reinterpret_cast<Hmonitor>(best + 1);
}

Hwnd FakeWin32::CreateWindowEx(std::uint32_t exStyle, const char16_t *className, const char16_t *title,
                               std::uint32_t style, int x, int y, int width, int height, Hwnd parent, Hinstance,
                               void *createParam) {
    calls.push_back("CreateWindowExW");
    auto cls = m_classes.find(className);
    if (failCreateWindow || cls == m_classes.end()) return nullptr;
    (void)exStyle;
    const Hwnd handle = reinterpret_cast<Hwnd>(m_nextHandle++);
    auto w = std::make_unique<FakeWindow>();
    w->className = className;
    w->title = title;
    w->style = style;
    w->rect = {x, y, x + width, y + height};
    w->parent = parent;
    w->procedure = cls->second;
    w->visible = (style & kWsVisible) != 0;
    // Stored before any message is delivered, since deliver and the user-data calls look the
    // window up by handle.
    windows[handle] = std::move(w);

    // Lives on this stack frame, so CreateParamOf may be used only while the two creation messages
    // are handled.
    CreateStruct create{createParam};
    const LParam lparam = reinterpret_cast<LParam>(&create);
    // Refused at this stage, the window vanishes without destruction messages. A refusal of
    // kWmCreate below goes through DestroyWindow, so the procedure sees both of them and the dead
    // entry stays in the map.
    if (deliver(handle, kWmNcCreate, 0, lparam) == 0) {
        windows.erase(handle);
        return nullptr;
    }
    if (deliver(handle, kWmCreate, 0, lparam) == -1) {
        DestroyWindow(handle);
        return nullptr;
    }
    // The size arguments are zero; a procedure that needs the size has to ask GetClientRect.
    deliver(handle, kWmSize, 0, 0);
    return handle;
}

void *FakeWin32::CreateParamOf(LParam createStruct) {
    return reinterpret_cast<CreateStruct *>(createStruct)->createParams;
}

bool FakeWin32::DestroyWindow(Hwnd handle) {
    calls.push_back("DestroyWindow");
    FakeWindow *w = window(handle);
    if (!w || !w->alive) return false;
    // Cleared before the messages go out, so a nested DestroyWindow on the same handle returns
    // false instead of recursing.
    w->alive = false;
    w->visible = false;
    deliver(handle, kWmDestroy, 0, 0);
    deliver(handle, kWmNcDestroy, 0, 0);
    // Cleared only after kWmNcDestroy, so the procedure can still reach its object in both
    // messages.
    w->userData = nullptr;
    w->procedure = nullptr;
    return true;
}

LResult FakeWin32::DefWindowProc(Hwnd handle, Uint message, WParam, LParam) {
    calls.push_back("DefWindowProcW " + std::to_string(message));
    if (message == kWmNcCreate) return 1;
    if (message == kWmClose) DestroyWindow(handle);
    return 0;
}

void FakeWin32::SetWindowUserData(Hwnd handle, void *data) {
    if (FakeWindow *w = window(handle)) w->userData = data;
}
void *FakeWin32::GetWindowUserData(Hwnd handle) {
    FakeWindow *w = window(handle);
    return w ? w->userData : nullptr;
}
void FakeWin32::EnableNonClientDpiScaling(Hwnd) { calls.push_back("EnableNonClientDpiScaling"); }

bool FakeWin32::ShowWindow(Hwnd handle, int command) {
    calls.push_back("ShowWindow " + std::to_string(command));
    FakeWindow *w = window(handle);
    if (!w) return false;
    const bool was = w->visible;
    w->visible = command != 0;
    return was;
}

Rect FakeWin32::GetClientRect(Hwnd handle) {
    FakeWindow *w = window(handle);
    if (!w) return {};
    // No frame is modelled: the client area is as large as the window itself.
    return {0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
}

void FakeWin32::SetParent(Hwnd child, Hwnd parent) {
    calls.push_back("SetParent");
    if (FakeWindow *w = window(child)) w->parent = parent;
}

void FakeWin32::MoveWindow(Hwnd handle, int x, int y, int width, int height, bool repaint) {
    calls.push_back("MoveWindow " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(width) + "x" +
                    std::to_string(height) + (repaint ? " repaint" : ""));
    if (FakeWindow *w = window(handle)) w->rect = {x, y, x + width, y + height};
}

void FakeWin32::SetFocus(Hwnd handle) {
    calls.push_back("SetFocus");
    focused = handle;
}

void FakeWin32::SetWindowPos(Hwnd handle, Hwnd insertAfter, int x, int y, int width, int height, Uint flags) {
    calls.push_back("SetWindowPos " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(width) + "x" +
                    std::to_string(height) + " flags=" + std::to_string(flags) + (insertAfter ? " after" : ""));
    if (FakeWindow *w = window(handle)) w->rect = {x, y, x + width, y + height};
}

std::optional<std::uint32_t> FakeWin32::ReadUserDword(const char16_t *subKey, const char16_t *value) {
    calls.push_back("RegGetValueW");
    auto it = userDwords.find(std::u16string(subKey) + u"\\" + value);
    if (it == userDwords.end()) return std::nullopt;
    return it->second;
}

void FakeWin32::DwmSetWindowAttribute(Hwnd handle, std::uint32_t attribute, const void *data, std::uint32_t size) {
    calls.push_back("DwmSetWindowAttribute");
    // Stays -1 in the record when the attribute's size is not four bytes; data is then not read.
    std::int32_t value = -1;
    if (size == sizeof value) std::memcpy(&value, data, sizeof value);
    dwmCalls.push_back({handle, attribute, value});
}

// ---- engine

int FakeEngine::count(const std::string &call) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

bool FakeEngine::drawFrame() {
    if (!m_callback) return false;
    const FrameCallback callback = m_callback;
    // Cleared before the call, so each callback runs once and may itself ask for another frame.
    m_callback = nullptr;
    callback(m_callbackContext);
    return true;
}

EngineHandle FakeEngine::CreateEngine(const EngineProject &project) {
    calls.push_back("CreateEngine");
    projects.push_back(project);
    if (failEngine) return nullptr;
    return reinterpret_cast<EngineHandle>(m_next++);
}

ViewControllerHandle FakeEngine::CreateViewController(int width, int height, EngineHandle engine) {
    calls.push_back("CreateViewController");
    controllerSizes.push_back(width);
    controllerSizes.push_back(height);
    const auto handle = reinterpret_cast<ViewControllerHandle>(m_next++);
    Controller controller{engine, nullptr};
    // With failView the controller is still made and counted as live, only its view is null, so
    // the host has to destroy it.
    if (!failView) {
        controller.view = reinterpret_cast<ViewHandle>(m_next++);
        viewWindow = m_system.makeChildWindow();
    }
    m_controllers[handle] = controller;
    ++liveControllers;
    return handle;
}

EngineHandle FakeEngine::ControllerEngine(ViewControllerHandle controller) {
    auto it = m_controllers.find(controller);
    return it == m_controllers.end() ? nullptr : it->second.engine;
}

ViewHandle FakeEngine::ControllerView(ViewControllerHandle controller) {
    auto it = m_controllers.find(controller);
    return it == m_controllers.end() ? nullptr : it->second.view;
}

Hwnd FakeEngine::ViewNativeWindow(ViewHandle) { return viewWindow; }

RegistrarHandle FakeEngine::PluginRegistrar(EngineHandle, const char *pluginName) {
    registrarNames.emplace_back(pluginName);
    // The handle is the name's position counted from one, so it is never null and leads back to
    // registrarNames.
    return reinterpret_cast<RegistrarHandle>(registrarNames.size());
}

void FakeEngine::SetNextFrameCallback(EngineHandle, FrameCallback callback, void *context) {
    calls.push_back("SetNextFrameCallback");
    m_callback = callback;
    m_callbackContext = context;
}

void FakeEngine::ForceRedraw(ViewControllerHandle) { calls.push_back("ForceRedraw"); }

bool FakeEngine::HandleTopLevelWindowMessage(ViewControllerHandle, Hwnd, Uint message, WParam, LParam,
                                             LResult *result) {
    auto it = claimed.find(message);
    if (it == claimed.end()) return false;
    *result = it->second;
    return true;
}

void FakeEngine::ReloadSystemFonts(EngineHandle) {
    calls.push_back("ReloadSystemFonts");
    // Also written to the system's log, so a test can place this call among the system calls.
    m_system.calls.push_back("engine ReloadSystemFonts");
}

Uint FakeEngine::MonitorDpi(Hmonitor monitor) {
    // A null handle wraps to the largest index and so gets the 96 fallback, like an index past the
    // list.
    const auto index = reinterpret_cast<std::uintptr_t>(monitor) - 1;
    return index < m_system.monitors.size() ? m_system.monitors[index].dpi : 96;
}

void FakeEngine::ResyncOutputStreams() {
    calls.push_back("ResyncOutputStreams");
    m_system.calls.push_back("engine ResyncOutputStreams");
}

void FakeEngine::DestroyViewController(ViewControllerHandle controller) {
    calls.push_back("DestroyViewController");
    m_system.calls.push_back("engine DestroyViewController");
    // A handle that is unknown or already destroyed leaves both counters alone, though the call is
    // logged.
    if (m_controllers.erase(controller)) {
        --liveControllers;
        ++destroyedControllers;
    }
    m_callback = nullptr;
}

ScopedFakes::ScopedFakes() {
    setWin32(&system);
    setEngineApi(&engine);
}

// Passes null before the members are destroyed. An earlier pair is not put back, so two scopes
// must not overlap.
ScopedFakes::~ScopedFakes() {
    setWin32(nullptr);
    setEngineApi(nullptr);
}

} // namespace fake
