/*
 * Makes the screens of the module, so that code which opens one needs only a function here and
 * gets a plain QWidget back. Each call builds a new screen and keeps no pointer to it, so two
 * calls give two independent screens with no shared state. No parent is passed to the
 * constructors, which leaves the caller to place the widget in a parent or delete it. Functions
 * with parameters pass them on unchecked to the screen they make.
 */
#include "modules/bequora/bequora_screens.h"

#include "modules/bequora/interview_screen.h"
#include "modules/bequora/media_reflection_screen.h"
#include "modules/bequora/messages_screen.h"
#include "modules/bequora/placeholder_screen.h"
#include "modules/bequora/stewards_screen.h"
#include "modules/bequora/stewardships_screen.h"
#include "modules/bequora/stories_screen.h"

namespace bequora_screens {

QWidget *journal() { return new PlaceholderScreen(QStringLiteral("Journal")); }

QWidget *mediaReflection() { return new MediaReflectionScreen; }
QWidget *messages() { return new MessagesScreen; }
QWidget *stories() { return new StoriesScreen; }
QWidget *captureHub() { return new PlaceholderScreen(QStringLiteral("Your life, in order")); }
QWidget *ask() { return new PlaceholderScreen(QStringLiteral("Preview what family can ask")); }
QWidget *stewards() { return new StewardsScreen; }
QWidget *trackBHub() { return new PlaceholderScreen(QStringLiteral("Keys, release & proof")); }
QWidget *trackCHub() { return new PlaceholderScreen(QStringLiteral("Family & memory")); }
QWidget *intelHub() { return new PlaceholderScreen(QStringLiteral("Smart interviews & tributes")); }
QWidget *stewardships() { return new StewardshipsScreen; }
QWidget *inbox() { return new InboxScreen; }

QWidget *keys() { return new PlaceholderScreen(QStringLiteral("Steward-held keys")); }
QWidget *policyBuilder() { return new PlaceholderScreen(QStringLiteral("Release plans")); }
QWidget *safeguards() { return new PlaceholderScreen(QStringLiteral("Safeguards")); }
QWidget *custody() { return new PlaceholderScreen(QStringLiteral("Verified record & custody")); }
QWidget *stewardDuties() { return new PlaceholderScreen(QStringLiteral("My steward duties")); }

// The message travels under the key "message", beside the page title.
QWidget *messageCare(const QJsonObject &message) {
    return new PlaceholderScreen(QStringLiteral("Care"), {{QStringLiteral("message"), message}});
}

QWidget *settings(const QJsonObject &profile) {
    return new PlaceholderScreen(QStringLiteral("Bequora settings"), {{QStringLiteral("profile"), profile}});
}

// All three values are strings, so swapped arguments would still compile; the keys "id", "url" and
// "kind" tell them apart from here on.
QWidget *mediaLinks(const QString &mediaId, const QString &url, const QString &kind) {
    return new PlaceholderScreen(
        QStringLiteral("Where this fits"),
        {{QStringLiteral("id"), mediaId}, {QStringLiteral("url"), url}, {QStringLiteral("kind"), kind}});
}

// The optionals are handed on as they are, so an absent helper name stays distinct from an empty
// one.
QWidget *interview(const QString &chapterKey, const QString &title, bool assisted,
                   const std::optional<QString> &helperName, const std::optional<QString> &interviewId) {
    return new InterviewScreen(chapterKey, title, assisted, helperName, interviewId);
}

} // namespace bequora_screens
