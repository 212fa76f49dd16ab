#pragma once
// One window per data folder, as on any desktop: a second start while a run of the
// application has its window open on the same data brings that window forward and
// ends, rather than wait for the store that run holds (LocalStorage::init) and fail.
//
// The run whose window is open listens on a local socket (RunningWindowServer) whose
// path is derived from its data folder, in the user's runtime folder: runs with other
// data folders (other homes) never meet, and the socket is the user's alone (the
// runtime folder is theirs, the socket is made readable by its owner only, and a peer
// of another user is refused). A later start asks it (askRunningWindowToShow) with one
// request of a fixed form, one line and nothing else: the product it was asked to start
// and what the desktop gave it to activate a window with (WindowRequest). The run reads
// no more than that line's longest form, acts only on a line of exactly that form (a
// known product, a token of the allowed characters and length), brings its window
// forward for it and answers with one fixed reply.
//
// A run that is ending stops listening first (its window closed), so that a start meeting
// it gets no answer and waits for the store as before. So does a start that finds nothing
// listening, or whose question goes unanswered within kAskPatience. A socket that refuses
// the connection (left behind by a run that ended without closing: killed, crashed) or a
// peer that hangs up ends the ask at once; only a peer that accepts and then says nothing
// keeps a start waiting, for kAskPatience at most. While it waits for
// the store it asks again at every step (LocalStorage::init's check): a run that took
// the store just before it, and whose window was not open yet when it first asked,
// answers once its window is, and this start then ends in its favour.
//
//     if (co_await askRunningWindowToShow(folder, request)) co_return; // the other window shows
//     ... start ...
//     auto *server = new RunningWindowServer([window](const WindowRequest &r) { ... }, window);
//     server->listen(folder);

#include "core/product_config.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

class QLocalServer;

// The socket's path for the run that keeps its data in `dataFolder` (a hash of the
// folder's absolute path, in the runtime folder); empty when there is no runtime folder.
QString runningWindowSocketPath(const QString &dataFolder);

// How long a start waits for the running window's answer before it goes on.
inline constexpr std::chrono::milliseconds kAskPatience{3000};

// What a later start asks of the running window.
struct WindowRequest {
    // The product the start was asked for (its command line's, else Bequora). The data
    // folder is the same for both products, so the open window may be the other one.
    Product product = Product::bequora;
    // What the desktop gave the start to activate its window with: the startup id
    // (DESKTOP_STARTUP_ID) under X11, the activation token (XDG_ACTIVATION_TOKEN) under
    // Wayland; empty when it gave none. At most kMaxTokenLength characters between '!'
    // and '~' less '"' and '\\' (what the desktops' ids and tokens are made of); the
    // start sends none rather than one outside that.
    QByteArray activationToken;

    static constexpr qsizetype kMaxTokenLength = 512;
    // Whether `token` may travel in a request (see above).
    static bool isCarriableToken(QByteArrayView token);
};

// True once the run listening for `dataFolder` answered that it brought its window
// forward for `request`; false when nothing listens (no socket, or one that refuses: at
// once), the run hangs up or does not answer within `patience`, or it answers anything
// else.
QCoro::Task<bool> askRunningWindowToShow(QString dataFolder, WindowRequest request,
                                         std::chrono::milliseconds patience = kAskPatience);

// Listens for later starts on the same data folder; `show` brings the window forward
// once per well-formed request of a peer of this user, and gets what it asked. Stops when
// destroyed or stop()ped.
class RunningWindowServer : public QObject {
    Q_OBJECT
public:
    using Show = std::function<void(const WindowRequest &)>;
    explicit RunningWindowServer(Show show, QObject *parent = nullptr);
    ~RunningWindowServer() override;

    // Listens on runningWindowSocketPath(dataFolder), replacing a socket left by a run
    // that ended without removing it (this run holds the store, so no other run with a
    // window on this data lives). False, logged, when it cannot.
    bool listen(const QString &dataFolder);
    // Stops listening and removes the socket: later starts get no answer.
    void stop();
    bool isListening() const;

    // How long a peer may take to send its request before it is cut off.
    static constexpr std::chrono::milliseconds kPeerPatience{2000};

private:
    void serveNewPeers();

    QLocalServer *m_server;
    Show m_show;
};
