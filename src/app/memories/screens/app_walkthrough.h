#pragma once
// The first-run walkthrough of the memories product: a full-screen dialog of seven
// pages (what the product is, memories, daily prompts, the family tree and vault,
// quests, time capsules, the digital self). The user swipes or presses "Next" and
// leaves with "Get Started" on the last page (the dialog closes with false) or with
// the button at the top right at any time (it closes with true; it reads "Skip" on
// pages 1 to 6 and shows no text on the last page). It always starts on page 1 and
// stores nothing; the memories shell decides when to show it.
//
//     platform::ui::DialogOptions options;
//     options.barrierDismissible = false;
//     options.fullScreen = true;
//     co_await platform::ui::showDialog(this, new AppWalkthrough, options);

#include <QList>
#include <QWidget>

class QPushButton;
class QStackedWidget;

class AppWalkthrough : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPages = 7;

    explicit AppWalkthrough(QWidget *parent = nullptr);

    int currentPage() const { return m_current; } // 0 to 6
    // Shows page `index` at once, as a swipe does.
    void showPage(int index);
    QPushButton *skipButton() const { return m_skip; }
    QPushButton *nextButton() const { return m_next; }
    QWidget *dot(int index) const { return m_dots.value(index); }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void next();
    void refresh();

    QStackedWidget *m_pages;
    QPushButton *m_skip;
    QPushButton *m_next;
    QList<QWidget *> m_dots;
    int m_current = 0;
    int m_pressX = -1;
};
