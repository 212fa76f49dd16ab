#pragma once
// Small views that the screens of every product share: section headings, tappable
// cards, list tiles and a button that shows a spinner in place of its icon. The generic
// views the screens share (a
// label cut to a number of lines, a label with spaced lines, a growing text field, a
// floating button, a divider, a scrolling column and two layouts) are in platform/ui
// and included here.

#include "platform/ui/clamped_label.h"
#include "platform/ui/column.h"
#include "platform/ui/floating_button.h"
#include "platform/ui/growing_text_edit.h"
#include "platform/ui/layouts.h"
#include "platform/ui/spaced_label.h"
#include "platform/ui/theme.h"

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QLayout>
#include <QList>
#include <QPushButton>
#include <QString>

#include <functional>

class QPainter;
class QVBoxLayout;

namespace platform::ui {
class IconLabel;
class Spinner;
} // namespace platform::ui

// The separator between the parts of a line of details ("3 stories · 2 people").
inline const QString kSep = QStringLiteral(" \u00b7 ");

// Empties a layout that is about to be filled again: its widgets, also those of the
// layouts nested in it (at any depth), are hidden at once and deleted later, since a tap
// in one of them may be what is running; the nested layouts, spacings and stretches go.
// So nothing a rebuild put in the layout stays on screen. A widget that outlives
// rebuilds is kept out of the layouts that are cleared.
void clearLayout(QLayout *layout);

// A word-wrapped label showing `text` as plain text.
QLabel *plainLabel(const QString &text, QWidget *parent = nullptr);

// A plain-text label in a text style, named `name` (for tests and style sheets).
QLabel *textLine(const QString &text, platform::ui::TextStyle style, QWidget *parent, const char *name);

// How a section heading looks: its text style and tone, and the room above and below
// it (for a heading in a column without spacing of its own).
struct HeadingLook {
    platform::ui::TextStyle style = platform::ui::TextStyle::TitleMedium;
    platform::ui::TextTone tone = platform::ui::TextTone::Normal;
    int above = 0;
    int below = 0;
};

// The heading of a section of a page: its text as plain text that wraps (a long one
// never widens the page), in the heading's look.
//
//     column->addWidget(sectionHeading(QStringLiteral("Chapters")));
//     column->addWidget(sectionHeading(QStringLiteral("History"),
//                                      {.style = TextStyle::TitleSmall, .above = Spacing::page}));
QLabel *sectionHeading(const QString &text, const HeadingLook &look = {}, QWidget *parent = nullptr);

// A card row's texts: the title (body large) over the subtitle (secondary), 2 apart.
QVBoxLayout *titleAndSubtitle(const QString &title, const QString &subtitle, QWidget *parent);

// How a tappable surface shows the pointer and the keyboard: hovered, pressed, or the
// keyboard's focus on it.
struct SurfaceState {
    bool hovered = false;
    bool pressed = false;
    bool focused = false;
};
// A card's surface in `bounds` (CardButton's and a card row's of RowList): rounded,
// outlined, shaded while hovered, focused or pressed, with the focus ring.
void paintCardSurface(QPainter &p, const QRect &bounds, const SurfaceState &state);
// A tile's shade in `bounds` (ListTile's and a tile row's): nothing at rest, a shade
// while hovered, focused or pressed, with the focus ring.
void paintTileSurface(QPainter &p, const QRect &bounds, const SurfaceState &state);

// `text` as a button's text: shown as it is, with no '&' taken as a shortcut (one
// escape for every button; see platform/ui/theme.h).
using platform::ui::buttonText;

// A tappable card: a rounded, outlined surface that shows hover, focus (a ring in the
// primary colour) and press, and sizes itself by the layout the subclass puts in it.
// Its button text is `text` (see buttonText); clicked() fires on a tap, and on Space or
// Enter while it has the focus.
class CardButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit CardButton(const QString &text, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    bool m_hovered = false;
};

// A list row: a leading icon, a title, an optional subtitle under it and an optional
// trailing chevron. Its button text is the title (see buttonText); clicked() fires on
// a tap, and on Space or Enter while it has the focus (shown by a ring).
class ListTile : public QAbstractButton {
    Q_OBJECT
public:
    ListTile(const QString &iconName, const QString &title, const QString &subtitle = {}, QWidget *parent = nullptr);

    void setIconColor(const QColor &color);
    void setSubtitle(const QString &subtitle);
    void setChevron(bool shown);
    // A tile that does nothing when tapped draws no hover or press feedback.
    void setTappable(bool tappable);

    platform::ui::IconLabel *leading() const { return m_icon; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *subtitleLabel() const { return m_subtitle; }
    platform::ui::IconLabel *chevron() const { return m_chevron; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    platform::ui::IconLabel *m_icon;
    QLabel *m_title;
    QLabel *m_subtitle;
    platform::ui::IconLabel *m_chevron;
    bool m_tappable = true;
    bool m_hovered = false;
};

// A push button whose leading icon gives way to a small spinner while busy (and is
// disabled then); its text, `text` shown as it is (see buttonText), stays.
class SpinnerIconButton : public QPushButton {
    Q_OBJECT
public:
    SpinnerIconButton(const QString &text, const QIcon &icon, QWidget *parent = nullptr);

    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    platform::ui::Spinner *spinner() const { return m_spinner; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void placeSpinner();
    QIcon m_icon;
    bool m_busy = false;
    platform::ui::Spinner *m_spinner;
};
