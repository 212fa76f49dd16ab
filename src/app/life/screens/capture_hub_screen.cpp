#include "life/screens/capture_hub_screen.h"

#include "story/screens/bequora_screens.h"
#include "kit/bequora_widgets.h"
#include "platform/ui/column.h"
#include "platform/ui/navigator.h"
#include "platform/ui/theme.h"

#include <QVBoxLayout>

using namespace platform::ui;

namespace {

struct Tile {
    const char *icon;
    QString title;
    QString subtitle;
    QWidget *(*screen)();
};

QList<Tile> tiles() {
    return {
        {"timeline", QStringLiteral("Life timeline"), QStringLiteral("Every dated moment from your stories"),
         &bequora_screens::timeline},
        {"donut_large", QStringLiteral("What's told, what's missing"),
         QStringLiteral("Years and chapters still empty, and where to start next"), &bequora_screens::coverage},
        {"help_outline", QStringLiteral("Getting the order right"),
         QStringLiteral("Gentle questions where stories don't line up"), &bequora_screens::reconcile},
        {"move_to_inbox", QStringLiteral("Bring in your records"),
         QStringLiteral("Google, Facebook, Instagram, photos, journals, family tree"), &bequora_screens::imports},
        {"record_voice_over", QStringLiteral("Your voice"),
         QStringLiteral("So a helper's words are never mixed into yours"), &bequora_screens::voiceEnroll},
        {"phone_in_talk", QStringLiteral("Interviews by phone"),
         QStringLiteral("For someone who would rather just talk on the phone"), &bequora_screens::phone},
    };
}

} // namespace

CaptureHubScreen::CaptureHubScreen(QWidget *parent) : Page(QStringLiteral("Your life, in order"), parent) {
    setObjectName(QStringLiteral("captureHub"));
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 24);
    column->setSpacing(8);
    for (const Tile &t : tiles()) {
        auto *card = new Card(CardKind::Elevated, content);
        auto *box = new QVBoxLayout(card);
        box->setContentsMargins(0, 4, 0, 4);
        auto *tile = new ListTile(QString::fromLatin1(t.icon), t.title, t.subtitle, card);
        tile->setChevron(true);
        // Nothing follows when the pushed screen closes: the hub has nothing to reload.
        connect(tile, &ListTile::clicked, this, [this, screen = t.screen] {
            auto task = push(this, screen());
            Q_UNUSED(task);
        });
        box->addWidget(tile);
        column->addWidget(card);
    }
    column->addStretch(1);
    setBody(scrollingColumn(content));
}

ListTile *CaptureHubScreen::tile(const QString &title) const {
    for (ListTile *t : findChildren<ListTile *>())
        if (t->titleLabel()->text() == title) return t;
    return nullptr;
}
