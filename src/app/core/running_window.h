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
// fixed request and nothing else; the run checks that it read exactly that request,
// brings its window forward and answers with one fixed reply.
//
// A run that is ending stops listening first (its window closed), so that a start meeting
// it gets no answer and waits for the store as before. So does a start that finds nothing
// listening, or whose question goes unanswered within kAskPatience.
//
//     if (co_await askRunningWindowToShow(folder)) co_return; // the other window shows
//     ... start ...
//     auto *server = new RunningWindowServer([window] { bringForward(window); }, window);
//     server->listen(folder);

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

// True once the run listening for `dataFolder` answered that it brought its window
// forward; false when nothing listens, the run does not answer within `patience`, or it
// answers anything else.
QCoro::Task<bool> askRunningWindowToShow(QString dataFolder, std::chrono::milliseconds patience = kAskPatience);

// Listens for later starts on the same data folder; `show` brings the window forward
// once per well-formed request of a peer of this user. Stops when destroyed or stop()ped.
class RunningWindowServer : public QObject {
    Q_OBJECT
public:
    explicit RunningWindowServer(std::function<void()> show, QObject *parent = nullptr);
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
    std::function<void()> m_show;
};
