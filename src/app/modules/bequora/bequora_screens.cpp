#include "modules/bequora/bequora_screens.h"

#include "modules/bequora/placeholder_screen.h"

namespace bequora_screens {

QWidget *journal() { return new PlaceholderScreen(QStringLiteral("Journal")); }

QWidget *mediaReflection() { return new PlaceholderScreen(QStringLiteral("Your take on photos & videos")); }
QWidget *messages() { return new PlaceholderScreen(QStringLiteral("Messages for the people you love")); }
QWidget *stories() { return new PlaceholderScreen(QStringLiteral("Your stories")); }
QWidget *captureHub() { return new PlaceholderScreen(QStringLiteral("Your life, in order")); }
QWidget *ask() { return new PlaceholderScreen(QStringLiteral("Preview what family can ask")); }
QWidget *stewards() { return new PlaceholderScreen(QStringLiteral("Your stewards")); }
QWidget *trackBHub() { return new PlaceholderScreen(QStringLiteral("Keys, release & proof")); }
QWidget *trackCHub() { return new PlaceholderScreen(QStringLiteral("Family & memory")); }
QWidget *intelHub() { return new PlaceholderScreen(QStringLiteral("Smart interviews & tributes")); }
QWidget *stewardships() { return new PlaceholderScreen(QStringLiteral("I'm a steward for someone")); }
QWidget *inbox() { return new PlaceholderScreen(QStringLiteral("Messages left for me")); }

QWidget *settings(const QJsonObject &profile) {
    return new PlaceholderScreen(QStringLiteral("Bequora settings"), {{QStringLiteral("profile"), profile}});
}

QWidget *interview(const QString &chapterKey, const QString &title, bool assisted,
                   const std::optional<QString> &helperName, const std::optional<QString> &interviewId) {
    QVariantMap arguments{{QStringLiteral("chapterKey"), chapterKey},
                          {QStringLiteral("title"), title},
                          {QStringLiteral("assisted"), assisted}};
    if (helperName) arguments.insert(QStringLiteral("helperName"), *helperName);
    if (interviewId) arguments.insert(QStringLiteral("interviewId"), *interviewId);
    return new PlaceholderScreen(title, arguments);
}

} // namespace bequora_screens
