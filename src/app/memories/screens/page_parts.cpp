#include "memories/screens/page_parts.h"

#include "kit/widgets.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>

using namespace platform::ui;

namespace memory_pages {

Card *tintedCard(const QColor &ground, QWidget *parent) {
    auto *card = new Card(CardKind::Filled, parent);
    // On the card alone, so that its labels do not lay the colour over it again.
    card->setObjectName(QStringLiteral("tintedCard"));
    card->setStyleSheet(QStringLiteral("#tintedCard { background: %1; }").arg(ground.name(QColor::HexArgb)));
    return card;
}

Card *noteCard(const QString &icon, const QColor &iconColor, const QString &text, const QColor &ground,
               QWidget *parent) {
    Card *card = tintedCard(ground, parent);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(Spacing::page, Spacing::page, Spacing::page, Spacing::page);
    row->setSpacing(Spacing::group);
    row->addWidget(new IconLabel(icon, 28, iconColor, card), 0, Qt::AlignTop);
    row->addWidget(plainLabel(text, card), 1);
    return card;
}

QFont codeFont(int pointSize, qreal spacing) {
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSize(pointSize);
    mono.setBold(true);
    mono.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    return mono;
}

void popWithNotice(QWidget *page, const QString &text) {
    // The snack bar belongs to the page below, shown once this one is gone.
    QPointer<Navigator> navigator(Navigator::of(page));
    pop(page);
    if (navigator) showSnackBar(navigator, text);
}

} // namespace memory_pages
