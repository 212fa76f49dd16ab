/*
 * Loads the application file as a shared library and calls its entry point with a C struct holding
 * the window, the command line and the callbacks. load() must succeed before start(), which calls
 * the pointer load() resolved. The struct points into the Engine's own members, so the Engine must
 * outlive the application's use of them.
 */
#include "engine/engine.h"

#include <QLibrary>

namespace engine {

struct Engine::Callbacks {
    std::function<void()> firstFrame;
    std::function<void(const QString &)> failed;
    std::function<void()> otherWindowShown;
    BequoraEngineHost host{};
};

namespace {
// An empty function is skipped, as otherWindowShown is when the caller leaves its default.
void runIfSet(void *context) {
    auto *cb = static_cast<std::function<void()> *>(context);
    if (*cb) (*cb)();
}
} // namespace

Engine::Engine(QString appLibraryPath) : m_path(std::move(appLibraryPath)) {}

Engine::~Engine() = default; // the application file stays loaded until the process ends

bool Engine::load(QString *error) {
    m_library = std::make_unique<QLibrary>(m_path);
    if (!m_library->load()) {
        if (error) *error = m_library->errorString();
        return false;
    }
    m_start = reinterpret_cast<BequoraAppStartFn>(m_library->resolve(BEQUORA_APP_START_SYMBOL));
    if (!m_start) {
        if (error) *error = QStringLiteral("%1 has no entry point").arg(m_path);
        return false;
    }
    return true;
}

int Engine::start(QWidget *window, const QStringList &args, std::function<void()> firstFrame,
                  std::function<void(const QString &)> failed, std::function<void()> otherWindowShown,
                  QByteArray activationToken) {
    m_callbacks = std::make_unique<Callbacks>();
    m_callbacks->firstFrame = std::move(firstFrame);
    m_callbacks->failed = std::move(failed);
    m_callbacks->otherWindowShown = std::move(otherWindowShown);
    for (const QString &a : args) m_args.push_back(a.toUtf8());
    m_argv.clear();
    // These pointers borrow the bytes in m_args. For args "-v" and "x", argc becomes 2, and no
    // null entry follows the last.
    for (const QByteArray &a : m_args) m_argv.push_back(a.constData());

    BequoraEngineHost &h = m_callbacks->host;
    h.abiVersion = BEQUORA_ENGINE_ABI;
    h.window = window;
    h.context = m_callbacks.get();
    // Only a lambda without captures converts to a plain C function pointer, so the state comes
    // back through ctx.
    h.firstFrame = [](void *ctx) { runIfSet(&static_cast<Callbacks *>(ctx)->firstFrame); };
    h.startupFailed = [](void *ctx, const char *message) {
        auto *cb = static_cast<Callbacks *>(ctx);
        if (cb->failed) cb->failed(QString::fromUtf8(message));
    };
    h.otherWindowShown = [](void *ctx) { runIfSet(&static_cast<Callbacks *>(ctx)->otherWindowShown); };
    h.argc = int(m_argv.size());
    h.argv = m_argv.data();
    m_activationToken = std::move(activationToken);
    h.activationToken = m_activationToken.isEmpty() ? nullptr : m_activationToken.constData();
    return m_start(&h);
}

} // namespace engine
