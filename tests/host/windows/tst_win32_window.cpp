// The top-level window against the fake system: DPI scaling, hidden creation, message
// routing, the quit message on close, re-creation, content and class registration.

#include "fake_win32.h"
#include "host/windows/win32_window.h"

#include <QTest>

using namespace host::win;

namespace {

// Counts the hooks and records the messages that reach the handler.
class ProbeWindow : public Win32Window {
public:
    ~ProbeWindow() override = default;
    int created = 0;
    int destroyed = 0;
    bool createResult = true;
    // Filled before the base class acts on a message, so messages that the base handles itself are
    // recorded too.
    std::vector<Message> messages;
    // Holds what handle() answered while the create message was being handled, which is before
    // Create has returned.
    std::vector<Hwnd> handleAtCreate;

protected:
    // Recording comes first and the base handler still runs, so the probe observes the window
    // without changing how it reacts.
    LResult HandleMessage(Hwnd window, Uint message, WParam wparam, LParam lparam) override {
        messages.push_back({window, message, wparam, lparam});
        if (message == kWmCreate) handleAtCreate.push_back(handle());
        return Win32Window::HandleMessage(window, message, wparam, lparam);
    }
    // The return value becomes the result of Create, so a test can make creation fail at this last
    // step through createResult.
    bool OnCreated() override {
        ++created;
        return createResult;
    }
    void OnDestroyed() override { ++destroyed; }
};

bool sawMessage(const ProbeWindow &window, Uint message) {
    for (const Message &m : window.messages)
        if (m.message == message) return true;
    return false;
}

} // namespace

// The tests drive a ProbeWindow through Create and through messages sent by the fake system, then
// compare the probe's counters with the fake's call log and window state. Each test makes its own
// ScopedFakes before its window, so the window is destroyed while the fakes still exist.
class TestWin32Window : public QObject {
    Q_OBJECT

private slots:
    void createsHiddenAndScaledByTheMonitorsDpi_data() {
        QTest::addColumn<uint>("dpi");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("96 DPI") << 96u << QRect(10, 10, 1280, 720);
        QTest::newRow("120 DPI") << 120u << QRect(12, 12, 1600, 900);
        // Origin and size are both scaled by DPI / 96: at 144 that is 1.5, so 10 becomes 15 and
        // 1280 becomes 1920.
        QTest::newRow("144 DPI") << 144u << QRect(15, 15, 1920, 1080);
        // 168 / 96 is 1.75, so the origin 17.5 is cut to 17 rather than rounded to 18. The 120 DPI
        // row cuts 12.5 to 12 in the same way.
        QTest::newRow("168 DPI truncates") << 168u << QRect(17, 17, 2240, 1260);
    }
    void createsHiddenAndScaledByTheMonitorsDpi() {
        QFETCH(uint, dpi);
        QFETCH(QRect, expected);
        fake::ScopedFakes fakes;
        // The origin lies on the first monitor; a second one of another DPI beside it.
        fakes.system.monitors = {{{0, 0, 1920, 1080}, dpi}, {{1920, 0, 3840, 1080}, 192}};
        ProbeWindow window;

        QVERIFY(window.Create(u"Title", {10, 10}, {1280, 720}));

        const fake::FakeWindow *w = fakes.system.window(window.handle());
        QVERIFY(w);
        QCOMPARE(QRect(w->rect.left, w->rect.top, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top),
                 expected);
        QCOMPARE(w->style & kWsVisible, 0u);
        QCOMPARE(w->style, kWsOverlappedWindow);
        QVERIFY(!w->visible);
        QCOMPARE(QString::fromStdU16String(w->title), QStringLiteral("Title"));
        QCOMPARE(window.created, 1);
        QCOMPARE(fakes.system.count("ShowWindow 1"), 0);
    }

    void theMonitorNearestTheOriginDecides() {
        fake::ScopedFakes fakes;
        fakes.system.monitors = {{{0, 0, 1920, 1080}, 96}, {{1920, 0, 3840, 1080}, 192}};
        ProbeWindow window;
        // The unscaled x of 2000 lies past 1920, on the second monitor. Its factor of 2 gives a
        // left edge of 4000 and a width of 200.
        QVERIFY(window.Create(u"T", {2000, 10}, {100, 50}));
        const fake::FakeWindow *w = fakes.system.window(window.handle());
        QCOMPARE(w->rect.left, 4000);
        QCOMPARE(w->rect.right - w->rect.left, 200);
    }

    // The handler may use handle() as early as the create message, so the window procedure must
    // store it during the message before that one and not after CreateWindowExW returns.
    void theHandleIsSetFromWmNcCreateBeforeWmCreate() {
        fake::ScopedFakes fakes;
        ProbeWindow window;
        QVERIFY(window.Create(u"T", {0, 0}, {100, 100}));
        QCOMPARE(window.handleAtCreate.size(), std::size_t(1));
        QVERIFY(window.handleAtCreate.front() != nullptr);
        QCOMPARE(window.handleAtCreate.front(), window.handle());
        QCOMPARE(fakes.system.count("EnableNonClientDpiScaling"), 1);
        // WM_NCCREATE goes to the default procedure, not to the handler.
        QVERIFY(!sawMessage(window, kWmNcCreate));
        QVERIFY(sawMessage(window, kWmCreate));
    }

    void messagesBeforeWmNcCreateGoToTheDefault() {
        fake::ScopedFakes fakes;
        const Hwnd stranger = fakes.system.makeChildWindow();
        // The procedure is called directly with a window that no Win32Window object was ever tied
        // to, so it must fall back to the default. 0x1234 appears in the log as decimal 4660.
        QCOMPARE(Win32Window::WindowProcedure(stranger, 0x1234, 5, 6), LResult(0));
        QCOMPARE(fakes.system.calls.back(), std::string("DefWindowProcW 4660"));
    }

    void messagesReachTheHandlerWithTheirValues() {
        fake::ScopedFakes fakes;
        ProbeWindow window;
        QVERIFY(window.Create(u"T", {0, 0}, {100, 100}));
        // Drops the messages that creation produced, so the sent one is at index 0.
        window.messages.clear();
        fakes.system.send(window.handle(), 0x0400, 11, 22);
        QCOMPARE(window.messages.size(), std::size_t(1));
        QCOMPARE(window.messages[0].window, window.handle());
        QCOMPARE(window.messages[0].message, Uint(0x0400));
        QCOMPARE(window.messages[0].wparam, WParam(11));
        QCOMPARE(window.messages[0].lparam, LParam(22));
        QCOMPARE(fakes.system.calls.back(), std::string("DefWindowProcW 1024"));
    }

    void aUserClosePostsExactlyOneQuit() {
        fake::ScopedFakes fakes;
        {
            // The inner scope ends the C++ object before the last checks, so a second quit or a
            // second destroy from its destructor would be counted.
            ProbeWindow window;
            QVERIFY(window.Create(u"T", {10, 10}, {1280, 720}));
            window.SetQuitWhenClosed(true);
            const Hwnd native = window.handle();
            const int destroyedBefore = window.destroyed; // Create() runs Destroy() first

            fakes.system.send(native, kWmClose); // the default handling destroys it

            // The fake keeps a record of destroyed windows, so the old handle can still be looked
            // up although the object's own handle is already null.
            QVERIFY(!fakes.system.window(native)->alive);
            QCOMPARE(window.handle(), Hwnd(nullptr));
            QCOMPARE(window.destroyed, destroyedBefore + 1);
        }
        QCOMPARE(fakes.system.quitCodes, std::vector<int>{0});
        // The count is 1 for the close and the destructor together: with the handle cleared, the
        // destructor has no native window left to destroy.
        QCOMPARE(fakes.system.count("DestroyWindow"), 1);
        QVERIFY(fakes.system.registeredClasses.empty());
    }

    // The flag is never set here, so this also fixes its default: closing a window does not end
    // the message loop unless that was asked for.
    void withoutTheFlagAClosePostsNoQuit() {
        fake::ScopedFakes fakes;
        ProbeWindow window;
        QVERIFY(window.Create(u"T", {10, 10}, {1280, 720}));
        fakes.system.send(window.handle(), kWmClose);
        QVERIFY(fakes.system.quitCodes.empty());
    }

    void createTwiceDestroysTheFirstWindowFirst() {
        fake::ScopedFakes fakes;
        ProbeWindow window;
        QVERIFY(window.Create(u"one", {0, 0}, {100, 100}));
        const Hwnd first = window.handle();
        const int destroyedBefore = window.destroyed;
        // Clears the first creation from the log, so the positions looked up below belong to the
        // second Create.
        fakes.system.calls.clear();

        QVERIFY(window.Create(u"two", {0, 0}, {100, 100}));

        QVERIFY(!fakes.system.window(first)->alive);
        QVERIFY(window.handle() != first);
        const int destroy = fakes.system.indexOf("DestroyWindow");
        const int create = fakes.system.indexOf("CreateWindowExW");
        // The lower bound is needed because a missing call gives a negative index, which would
        // otherwise pass as being before the creation.
        QVERIFY(destroy >= 0 && destroy < create);
        // A lower bound and not an exact count, as the hook may run more than once while a window
        // is being replaced.
        QVERIFY(window.destroyed >= destroyedBefore + 1);
        QCOMPARE(fakes.system.window(window.handle())->title, std::u16string(u"two"));
    }

    void theClassIsRegisteredOnceAndUnregisteredWithTheLastWindow() {
        fake::ScopedFakes fakes;
        {
            ProbeWindow a;
            QVERIFY(a.Create(u"a", {0, 0}, {10, 10}));
            {
                ProbeWindow b;
                QVERIFY(b.Create(u"b", {0, 0}, {10, 10}));
                // The count is shared by all Win32Window objects in the process and decides when
                // the class goes: from 2 to 1 the class stays, from 1 to 0 it is unregistered.
                QCOMPARE(Win32Window::WindowCount(), 2);
            }
            QCOMPARE(fakes.system.count("UnregisterClassW HOST_RUNNER_WIN32_WINDOW"), 0);
            QCOMPARE(fakes.system.registeredClasses.size(), std::size_t(1));
        }
        QCOMPARE(Win32Window::WindowCount(), 0);
        QVERIFY(fakes.system.registeredClasses.empty());
        // Two windows were created but the log holds one registration, so the second one reused
        // the class.
        QCOMPARE(fakes.system.count("RegisterClassW HOST_RUNNER_WIN32_WINDOW style=3 icon=101"), 1);
    }

    void aFailedCreationReturnsFalse() {
        fake::ScopedFakes fakes;
        fakes.system.failCreateWindow = true;
        ProbeWindow window;
        QVERIFY(!window.Create(u"T", {0, 0}, {10, 10}));
        // OnCreated is not reached without a native window, so an override can rely on having one.
        QCOMPARE(window.created, 0);
        QCOMPARE(window.handle(), Hwnd(nullptr));
    }

    void onCreatedDecidesTheResult() {
        fake::ScopedFakes fakes;
        ProbeWindow window;
        // The native window is created normally here; the hook's answer alone turns the result
        // into false.
        window.createResult = false;
        QVERIFY(!window.Create(u"T", {0, 0}, {10, 10}));
    }

    void aDpiChangeTakesTheSuggestedRectangle() {
        fake::ScopedFakes fakes;
        ProbeWindow window;
        QVERIFY(window.Create(u"T", {10, 10}, {1280, 720}));
        Rect suggested{100, 50, 2020, 1130};
        // The wparam carries 144 in both halves, and the lparam points to the rectangle. The local
        // only has to live through this synchronous send.
        fakes.system.send(window.handle(), kWmDpiChanged, 0x00900090, reinterpret_cast<LParam>(&suggested));
        // The size comes from the rectangle's edges, 2020 - 100 = 1920 and 1130 - 50 = 1080, and
        // is used as it is without scaling again.
        QCOMPARE(fakes.system.calls.back(), std::string("SetWindowPos 100,50 1920x1080 flags=20"));
        const fake::FakeWindow *w = fakes.system.window(window.handle());
        QCOMPARE(w->rect.left, 100);
        QCOMPARE(w->rect.bottom, 1130);
    }

    void theContentFillsTheClientAreaAndTakesTheFocus() {
        fake::ScopedFakes fakes;
        ProbeWindow window;
        QVERIFY(window.Create(u"T", {0, 0}, {640, 480}));
        // The content starts as a separate window; AttachContent has to make it a child, size it
        // to the client area and focus it.
        const Hwnd content = fakes.system.makeChildWindow();

        window.AttachContent(content);
        QCOMPARE(fakes.system.window(content)->parent, window.handle());
        QCOMPARE(fakes.system.window(content)->rect.right, 640);
        QCOMPARE(fakes.system.window(content)->rect.bottom, 480);
        QCOMPARE(fakes.system.focused, content);

        // Resized: the content follows.
        fakes.system.window(window.handle())->rect = {0, 0, 800, 600};
        // The message carries no size, so the new 800x600 must be read from the window itself.
        fakes.system.send(window.handle(), kWmSize);
        QCOMPARE(fakes.system.calls.back(), std::string("MoveWindow 0,0 800x600 repaint"));
        QCOMPARE(fakes.system.window(content)->rect.right, 800);

        // Activated: the content gets the focus back.
        fakes.system.focused = nullptr;
        fakes.system.send(window.handle(), kWmActivate, 1);
        QCOMPARE(fakes.system.focused, content);
    }

    void withoutContentSizeAndActivationMoveNothing() {
        fake::ScopedFakes fakes;
        ProbeWindow window;
        QVERIFY(window.Create(u"T", {0, 0}, {640, 480}));
        fakes.system.calls.clear();
        fakes.system.send(window.handle(), kWmSize);
        fakes.system.send(window.handle(), kWmActivate, 1);
        QCOMPARE(fakes.system.count("SetFocus"), 0);
        // An empty log also shows that both messages are finished in the handler and are not
        // passed on to the default procedure.
        QCOMPARE(fakes.system.calls.size(), std::size_t(0));
    }

    void showShowsNormallyAndAnswersWhetherItWasVisible() {
        fake::ScopedFakes fakes;
        ProbeWindow window;
        QVERIFY(window.Create(u"T", {0, 0}, {10, 10}));
        // The answer is the visibility before the call, so the first Show returns false although
        // it succeeds; it must not be taken for a failure.
        QVERIFY(!window.Show());
        QVERIFY(fakes.system.window(window.handle())->visible);
        QVERIFY(window.Show());
        QCOMPARE(fakes.system.count("ShowWindow 1"), 2);
    }
};

QTEST_GUILESS_MAIN(TestWin32Window)
#include "tst_win32_window.moc"
