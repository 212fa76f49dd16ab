#pragma once
// The open session's total active seconds, sent each time the tracker records an
// event. A listener connected to `activeSeconds` receives only the values published
// after it connected; nothing is kept or replayed. Lives on the UI thread.
//
//     ActiveSecondsFeed feed;                       // the tracker's
//     auto *fab = new BetaStatusFab(submitter, openReport, feed, wrapper);
//     feed.publish(session->totalActiveSeconds);    // on each recorded event

#include <QObject>

class ActiveSecondsFeed : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void publish(qint64 seconds) { emit activeSeconds(seconds); }

signals:
    void activeSeconds(qint64 seconds);
};
