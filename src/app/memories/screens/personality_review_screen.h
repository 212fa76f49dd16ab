#pragma once
// "Personality Review": what the Digital Self learned of the person's personality (a
// fixed sample, the same for everyone: digital_self::communicationStyle and the rest)
// and the sheet that submits a correction. A correction is appended to the setting
// "personality_corrections" and put on the sync queue, both awaited before the sheet
// closes; the values shown do not change.

#include "kit/screen_state.h"
#include "platform/ui/page.h"

#include <QCoroTask>

class QPlainTextEdit;
class QPushButton;

class PersonalityReviewScreen : public platform::ui::Page {
    Q_OBJECT
public:
    explicit PersonalityReviewScreen(QWidget *parent = nullptr);
    ~PersonalityReviewScreen() override;

    QCoro::Task<void> showCorrectionSheet();

private:
    ScreenState m_state{this, [] {}};
};

// The correction sheet's content: two fields and "Submit Correction".
class CorrectionSheet : public QWidget {
    Q_OBJECT
public:
    explicit CorrectionSheet(QWidget *parent = nullptr);
    QPlainTextEdit *claimField() const { return m_claim; }
    QPlainTextEdit *correctionField() const { return m_correction; }
    QPushButton *submitButton() const { return m_submit; }
    QCoro::Task<bool> submit();

private:
    QPlainTextEdit *m_claim;
    QPlainTextEdit *m_correction;
    QPushButton *m_submit;
    ScreenState m_state{this, [] {}};
};
