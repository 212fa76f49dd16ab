/*
 * Sets up a titled page with an empty body and keeps the interview id.
 */
#include "modules/bequora/track_a/speakers_screen.h"

SpeakersScreen::SpeakersScreen(const QString &interviewId, QWidget *parent)
    : Page(QStringLiteral("Who said what"), parent), m_interviewId(interviewId) {
    setBody(new QWidget);
}
