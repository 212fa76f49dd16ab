#pragma once
// What a start that could not open the application shows in its window: what went wrong
// in the program's words (a heading naming the product, what happened and what the
// person can do), below it the failure's own text when that is technical, and "Close".
// The person reads why, rather than find no window at all; only closing it (the
// button, Escape, or the window's own close) ends the start, through `closed`, so that
// the host ends the process with its failure status.
//
//     rootview::run(new StartupFailureScreen(startupFailureWords(e), [host] { host.failed(); }));
//
// The product's theme is applied here: the failure comes before the root view that
// would apply it.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>

class EmptyView;
class QLabel;
class QPushButton;

// What the window says of a failed start. `detail` is empty when `message` says it all.
struct StartupFailureWords {
    QString title;
    QString message;
    QString detail;
};

// The words for `failure`:
//  - a data folder that cannot be used (DataFolderUnusable): "<product> could not open
//    its data folder", the folder's path, that it cannot be written and what to check,
//    and the box store's own text as the detail;
//  - the store in use by another run (StoreInUse): "<product> could not start" and its
//    own words;
//  - any other failure: "<product> could not start" and its text (failureText).
StartupFailureWords startupFailureWords(const std::exception_ptr &failure);

class StartupFailureScreen : public QWidget {
    Q_OBJECT
public:
    StartupFailureScreen(const StartupFailureWords &words, std::function<void()> closed, QWidget *parent = nullptr);

    EmptyView *message() const { return m_message; }
    // The technical detail, in smaller text; hidden when there is none.
    QLabel *detailLabel() const { return m_detail; }
    QPushButton *closeButton() const { return m_close; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void close();

    EmptyView *m_message;
    QLabel *m_detail;
    QPushButton *m_close;
    std::function<void()> m_closed;
    QPointer<QWidget> m_watchedWindow;
};
