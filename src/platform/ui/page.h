#pragma once
// A page with an app bar: the base class of screens that are pushed (and of tabs that
// have their own app bar).
//
//     class StoriesScreen : public platform::ui::Page {
//         Q_OBJECT
//     public:
//         StoriesScreen() : Page(QStringLiteral("Your stories")) {
//             appBar()->addIconAction("tune", "Settings", [this] { openSettings(); });
//             setBody(buildList());
//         }
//     };
//
// The title is one line that never widens the window: a long one is elided, with the
// whole title as its tooltip.
//
// The navigator shows the back button (arrow, tooltip "Back", Alt+Left) when the page
// was pushed; back closes the page with no value, after asking when the page holds
// unsaved work (its leave guard's, or typed work its guard does not count: navigator.h). Escape does the same.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace platform::ui {

class ClampedLabel;

class AppBar : public QWidget {
    Q_OBJECT
public:
    explicit AppBar(QWidget *parent = nullptr);

    void setTitle(const QString &title);
    QString title() const;
    ClampedLabel *titleLabel() const { return m_title; }

    // The back button; the navigator turns it on for pushed pages.
    void setBackVisible(bool visible);
    bool isBackVisible() const;
    QToolButton *backButton() const { return m_back; }

    // Trailing actions, in the order added; a text action shows `text` as it is (see
    // buttonText).
    QToolButton *addIconAction(const QString &iconName, const QString &tooltip, std::function<void()> onTriggered);
    QPushButton *addTextAction(const QString &text, std::function<void()> onTriggered);
    void addActionWidget(QWidget *widget);
    void clearActions();

signals:
    void backRequested();

private:
    QToolButton *m_back;
    ClampedLabel *m_title;
    QHBoxLayout *m_actions;
};

// Makes the back button of `bar` and Alt+Left (while the focus is inside `route`) the
// user's back action of the route that holds `route` (Navigator::goBack: asking first
// when it holds unsaved work), while the button shows. Pages do it for their app bar;
// a widget shown as a dialog that draws an app bar of its own does it too.
void connectBackAction(QWidget *route, AppBar *bar);

class Page : public QWidget {
    Q_OBJECT
public:
    explicit Page(const QString &title = {}, QWidget *parent = nullptr);

    AppBar *appBar() const { return m_appBar; }
    void setTitle(const QString &title);
    QString title() const;
    // Hides the app bar (pages without one, such as a shell).
    void setAppBarVisible(bool visible);

    // The page's content below the app bar; the old body is deleted.
    void setBody(QWidget *body);
    QWidget *body() const { return m_body; }

private:
    AppBar *m_appBar;
    QVBoxLayout *m_layout;
    QPointer<QWidget> m_body;
};

} // namespace platform::ui
