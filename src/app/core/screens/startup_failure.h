#pragma once
// What a start that could not open the application shows in its window: the product's
// name, that it could not start, why (the failure's text as failureText() gives it), and
// "Close". The person reads why, rather than find no window at all; only closing it
// (the button, Escape, or the window's own close) ends the start, through `closed`, so
// that the host ends the process with its failure status.
//
//     rootview::run(new StartupFailureScreen(failureText(e), [host] { host.failed(); }));
//
// The product's theme is applied here: the failure comes before the root view that
// would apply it.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class EmptyView;
class QPushButton;

class StartupFailureScreen : public QWidget {
    Q_OBJECT
public:
    StartupFailureScreen(const QString &why, std::function<void()> closed, QWidget *parent = nullptr);

    EmptyView *message() const { return m_message; }
    QPushButton *closeButton() const { return m_close; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void close();

    EmptyView *m_message;
    QPushButton *m_close;
    std::function<void()> m_closed;
    QPointer<QWidget> m_watchedWindow;
};
