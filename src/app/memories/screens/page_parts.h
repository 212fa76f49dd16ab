#pragma once
// Small parts that the memories product's pages share: a card on a colour of the
// scheme, a note card (an icon beside a text on such a card), the face of a share
// code, and closing a page with a snack bar for the page below.

#include <QColor>
#include <QFont>
#include <QString>

class QWidget;
namespace platform::ui {
class Card;
}

namespace memory_pages {

// A filled card whose ground is `ground`; the caller gives it a layout.
platform::ui::Card *tintedCard(const QColor &ground, QWidget *parent = nullptr);
// A tinted card holding `icon` (in `iconColor`) beside `text`, padded by 16.
platform::ui::Card *noteCard(const QString &icon, const QColor &iconColor, const QString &text, const QColor &ground,
                             QWidget *parent = nullptr);
// The bold monospaced face a share code is shown in, with `spacing` pixels between
// letters.
QFont codeFont(int pointSize, qreal spacing);
// Closes the route holding `page` and shows `text` in a snack bar of the same window.
void popWithNotice(QWidget *page, const QString &text);

} // namespace memory_pages
