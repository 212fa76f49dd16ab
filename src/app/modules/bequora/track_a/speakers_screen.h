#pragma once
// "Who said what": for one interview, each answer's speakers and their words. Opened
// by the interviewer with the interview's id; it loads that interview's speaker review
// itself. For now the page shows its app bar only.

#include "platform/ui/page.h"

#include <QString>

class SpeakersScreen : public platform::ui::Page {
    Q_OBJECT
public:
    explicit SpeakersScreen(const QString &interviewId, QWidget *parent = nullptr);

    const QString &interviewId() const { return m_interviewId; }

private:
    QString m_interviewId;
};
