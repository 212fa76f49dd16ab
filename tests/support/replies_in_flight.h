#pragma once
// The network replies of the application that are still out: what a test waits for
// before it says that something did not happen because of a reply (a late reply to a
// closed screen shows nothing, a cancelled dialog sends nothing, opening a screen asks
// for nothing).
//
// Every request the application sends is a QNetworkReply, made as a child of its
// network manager as the request starts, and deleted once the coroutine awaiting it
// has read it and gone on with what follows (the screen's step, a snack bar, a
// reload). So when none is left, every request that was started has been answered and
// its outcome handled; whatever the application would do about it, it has done.
//
//     testsupport::RepliesInFlight replies;   // before the first request
//     ... close the screen; fake.releaseHeld() ...
//     QVERIFY(waitFor([&] { return replies.none(); }));
//     QVERIFY(snackBars().isEmpty());
//
// While a reply is held back on purpose (none() cannot hold then), made() set against
// the requests the service received tells that every request started has arrived:
//
//     QVERIFY(waitFor([&] { return fake.count() >= replies.made(); }));
//
// It watches the events of the UI thread's objects (an event filter on the application
// object), so it sees each reply as it is made, even before its request goes out.

#include <QChildEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>

#include <utility>

namespace testsupport {

class RepliesInFlight : public QObject {
public:
    RepliesInFlight() { QCoreApplication::instance()->installEventFilter(this); }

    // True when every reply made since this watch began has been handled (deleted).
    bool none() {
        prune();
        return m_replies.isEmpty();
    }
    // How many replies were made since this watch began, handled or not: as many
    // requests were started (a request still out among them, or one never answered).
    int made() {
        prune();
        return m_made;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        // A manager's new child: a reply being made (not yet one by its type; see prune()).
        if (event->type() == QEvent::ChildAdded && qobject_cast<QNetworkAccessManager *>(watched))
            m_children << static_cast<QChildEvent *>(event)->child();
        else if (auto *reply = qobject_cast<QNetworkReply *>(watched)) note(reply);
        return false;
    }

private:
    // The managers' children, now made whole, that are replies join the replies; those
    // deleted since are dropped.
    void prune() {
        for (const QPointer<QObject> &child : std::exchange(m_children, {}))
            if (auto *reply = qobject_cast<QNetworkReply *>(child.data())) note(reply);
        m_replies.removeAll(nullptr);
    }
    void note(QNetworkReply *reply) {
        if (m_replies.contains(reply)) return;
        m_replies << reply;
        ++m_made;
    }

    QList<QPointer<QObject>> m_children;
    QList<QPointer<QNetworkReply>> m_replies;
    int m_made = 0;
};

} // namespace testsupport
