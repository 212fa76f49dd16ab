#pragma once
// "Daily Prompt": one writing prompt drawn at random (a category uniformly among the
// eight, then a prompt uniformly among that category's), answered on the capture page
// (NewMemoryScreen with the prompt as its banner; the prompt is not stored). "New
// Prompt" and "Skip" draw again; a saved answer draws again, leaving the capture page
// without saving keeps the prompt. Nothing ties the prompt to the date.

#include "kit/screen_state.h"
#include "platform/ui/page.h"

#include <QCoroTask>
#include <QRandomGenerator>
#include <QStringList>

#include <utility>

class QLabel;
class QPushButton;
namespace platform::ui {
class IconLabel;
}

class PromptResponseScreen : public platform::ui::Page {
    Q_OBJECT
public:
    explicit PromptResponseScreen(QWidget *parent = nullptr);
    ~PromptResponseScreen() override;

    // The categories and their prompts, in order.
    static const QList<std::pair<QString, QStringList>> &prompts();
    // One draw from `random`: the category and the prompt.
    static std::pair<QString, QString> draw(QRandomGenerator &random);

    QString category() const { return m_category; }
    QString prompt() const { return m_prompt; }
    QLabel *promptLabel() const { return m_promptLabel; }
    QLabel *categoryChip() const { return m_chip; }
    QPushButton *skipButton() const { return m_skip; }
    QPushButton *respondButton() const { return m_respond; }

    void pickPrompt();
    // Opens the capture page with the prompt; a saved answer draws a new prompt.
    QCoro::Task<void> respond();

private:
    QRandomGenerator m_random; // seeded by the system, once per page
    QString m_category;
    QString m_prompt;
    platform::ui::IconLabel *m_chipIcon;
    QLabel *m_chip;
    QLabel *m_promptLabel;
    QPushButton *m_skip;
    QPushButton *m_respond;
    ScreenState m_state{this, [] {}};
};
