/*
 * Draws one memory as a card and turns mouse and keyboard activation into the signal tapped(). The
 * constructor builds the whole layout once from the copy in m_memory, so a changed memory needs a
 * new card. The static helpers for the icon, the time and the tags need no card: the feed's rows
 * and the detail page call them too, so a change to them shows there as well.
 */
#include "memories/screens/memory_card.h"

#include "memories/mood_scale.h"
#include "platform/ui/clamped_label.h"
#include "platform/ui/icons.h"
#include "platform/ui/layouts.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QVBoxLayout>

using platform::ui::ColorScheme;
using platform::ui::IconLabel;
using platform::ui::Theme;

// The match is exact and case-sensitive, so "Photo" gets the note like an unknown type. The detail
// page keeps its own list with another fallback; a new type has to be added to both.
QString MemoryCard::typeIcon(const QString &type) {
    if (type == QLatin1String("voice")) return QStringLiteral("mic");
    if (type == QLatin1String("photo")) return QStringLiteral("camera_alt");
    if (type == QLatin1String("video")) return QStringLiteral("videocam");
    if (type == QLatin1String("doc")) return QStringLiteral("document_scanner");
    return QStringLiteral("note");
}

QString MemoryCard::timeText(const QDateTime &time) {
    return QLocale(QLocale::English, QLocale::UnitedStates)
        .toString(time.toLocalTime(), QStringLiteral("MMM d, yyyy h:mm AP"));
}

// The border colour is written into each chip's style when it is made, so a later change of theme
// does not reach chips already built. An empty list gives an empty widget; the callers test for
// tags first.
QWidget *MemoryCard::tagChips(const QStringList &tags, QWidget *parent) {
    const ColorScheme &c = Theme::current();
    auto *chips = new QWidget(parent);
    chips->setObjectName(QStringLiteral("memoryTags"));
    auto *wrap = new platform::ui::WrapLayout(chips, 6, 6);
    wrap->setContentsMargins(0, 0, 0, 0);
    for (const QString &tag : tags) {
        auto *chip = new QLabel(tag, chips);
        // By default a QLabel guesses the format, and a tag that looks like HTML would be rendered
        // instead of shown.
        chip->setTextFormat(Qt::PlainText);
        chip->setObjectName(QStringLiteral("memoryTag"));
        chip->setStyleSheet(QStringLiteral("QLabel#memoryTag { border: 1px solid %1; border-radius: 8px; "
                                           "padding: 2px 8px; font-size: 12px; }")
                                .arg(c.outlineVariant.name()));
        wrap->addWidget(chip);
    }
    return chips;
}

MemoryCard::MemoryCard(Memory memory, QWidget *parent)
    : platform::ui::Card(platform::ui::CardKind::Elevated, parent), m_memory(std::move(memory)) {
    // From here on only m_memory may be read: the parameter has been moved from.
    const ColorScheme &c = Theme::current();
    setCursor(Qt::PointingHandCursor);
    // Lets Tab or a click give the card the focus, without which keyPressEvent() gets no keys.
    setFocusPolicy(Qt::StrongFocus);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);

    auto *header = new QHBoxLayout;
    header->setSpacing(6);
    auto *icon = new IconLabel(typeIcon(m_memory.type), 16, c.primary, this);
    icon->setObjectName(QStringLiteral("memoryTypeIcon"));
    header->addWidget(icon);
    // The type, the mood and the tags are the memory's own text: shown as written, never
    // as markup (which could size the card or load a local file).
    auto *type = new QLabel(m_memory.type.toUpper(), this);
    type->setTextFormat(Qt::PlainText);
    type->setObjectName(QStringLiteral("memoryType"));
    platform::ui::setTextStyle(type, platform::ui::TextStyle::LabelSmall, true);
    platform::ui::setTextTone(type, platform::ui::TextTone::Primary);
    header->addWidget(type);
    header->addStretch(1);
    if (m_memory.moodScore) {
        auto *mood = new QLabel(mood_scale::emoji(*m_memory.moodScore), this);
        mood->setTextFormat(Qt::PlainText);
        mood->setObjectName(QStringLiteral("memoryMood"));
        platform::ui::setEmojiFont(mood);
        mood->setStyleSheet(QStringLiteral("font-size: 18px;"));
        header->addWidget(mood);
    }
    auto *when = new QLabel(timeText(m_memory.createdAt), this);
    when->setTextFormat(Qt::PlainText);
    when->setObjectName(QStringLiteral("memoryTime"));
    platform::ui::setTextStyle(when, platform::ui::TextStyle::BodySmall);
    header->addWidget(when);
    column->addLayout(header);

    // Missing and empty text both add no label, so the column leaves no gap for them.
    if (m_memory.contentText && !m_memory.contentText->isEmpty()) {
        auto *text = new platform::ui::ClampedLabel(*m_memory.contentText, 3, this);
        text->setObjectName(QStringLiteral("memoryText"));
        column->addWidget(text);
    }
    if (m_memory.location) {
        auto *place = new QWidget(this);
        place->setObjectName(QStringLiteral("memoryPlace"));
        auto *row = new QHBoxLayout(place);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        row->addWidget(new IconLabel(QStringLiteral("location_on"), 14, c.onSurfaceVariant, place));
        auto *name = new platform::ui::ClampedLabel(*m_memory.location, 1, place);
        platform::ui::setTextStyle(name, platform::ui::TextStyle::BodySmall);
        platform::ui::setTextTone(name, platform::ui::TextTone::Secondary);
        row->addWidget(name, 1);
        column->addWidget(place);
    }
    if (!m_memory.tags.isEmpty()) column->addWidget(tagChips(m_memory.tags, this));
}

void MemoryCard::mouseReleaseEvent(QMouseEvent *event) {
    // Qt sends the release to the widget that was pressed even when the pointer has left it; the
    // rect test lets a person cancel by sliding off before letting go.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit tapped();
    platform::ui::Card::mouseReleaseEvent(event);
}

void MemoryCard::keyPressEvent(QKeyEvent *event) {
    // Key_Return is the main key, Key_Enter the keypad's. Returning here leaves the event
    // accepted, so the parent does not handle the same key again.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        emit tapped();
        return;
    }
    platform::ui::Card::keyPressEvent(event);
}
