#pragma once
// The embedding layer between the host program and the application file. The host
// opens the window and runs the event loop; the engine loads the application file,
// hands it the window and the command line, and reports its first frame.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

extern "C" {

#define BEQUORA_ENGINE_ABI 3

// What the host hands the application file at start.
struct BequoraEngineHost {
    int abiVersion;                    // BEQUORA_ENGINE_ABI
    void *window;                      // the host's top-level QWidget; the application shows its views in it
    void *context;                     // passed back to the callbacks
    void (*firstFrame)(void *context); // once, when the first view is on screen
    void (*startupFailed)(void *context, const char *message); // start-up ended before any view
    int argc;                                                  // the command line, UTF-8, program name dropped
    const char *const *argv;
    // Start-up ended without a view of its own: a running window of the application, on
    // the same data, was brought forward in its place (the host ends with status 0).
    void (*otherWindowShown)(void *context);
    // What the desktop gave this start to activate its window with (the startup id under
    // X11, the activation token under Wayland), taken before the toolkit used it up; null
    // when none. A window of the application already open is activated with it.
    const char *activationToken;
};

// The one entry point the application file exports.
typedef int (*BequoraAppStartFn)(const BequoraEngineHost *host);
#define BEQUORA_APP_START_SYMBOL "bequora_app_start"
}

class QLibrary;
class QWidget;

namespace engine {

class Engine {
public:
    explicit Engine(QString appLibraryPath);
    ~Engine();

    // Loads the application file; false with a reason when it cannot.
    bool load(QString *error);
    // Starts the application in `window`. `firstFrame` runs once when its first view
    // is shown; `failed` when start-up ends without a view; `otherWindowShown` when it
    // ended because a running window of the application was brought forward in its
    // place, activated with `activationToken` (BequoraEngineHost). Returns the entry's
    // result.
    int start(QWidget *window, const QStringList &args, std::function<void()> firstFrame,
              std::function<void(const QString &)> failed, std::function<void()> otherWindowShown = {},
              QByteArray activationToken = {});

private:
    struct Callbacks;
    QString m_path;
    std::unique_ptr<QLibrary> m_library;
    std::unique_ptr<Callbacks> m_callbacks;
    QList<QByteArray> m_args;
    QByteArray m_activationToken;
    std::vector<const char *> m_argv;
    BequoraAppStartFn m_start = nullptr;
};

} // namespace engine
