/*
 * Shows a list of tags as chips and reports the changes a user asks for, without applying them
 * itself. addTag() and removeTag() work out the next list and emit it; m_tags changes only through
 * setTags(), which rebuilds the chips. An owner may call setTags() directly from its tagsChanged
 * handler, even while the clicked chip is still sending its signal.
 */
#include "memories/screens/tag_input.h"

#include "platform/ui/icons.h"
#include "platform/ui/layouts.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

using platform::ui::ColorScheme;
using platform::ui::TextField;
using platform::ui::Theme;

namespace {

// One tag as a compact chip with a small close button.
QFrame *tagChip(const QString &tag, QWidget *parent, std::function<void()> onDelete) {
    const ColorScheme &c = Theme::current();
    auto *chip = new QFrame(parent);
    chip->setObjectName(QStringLiteral("tagChip"));
    chip->setStyleSheet(
        QStringLiteral("QFrame#tagChip { border: 1px solid %1; border-radius: 8px; }").arg(c.outlineVariant.name()));
    auto *row = new QHBoxLayout(chip);
    row->setContentsMargins(10, 2, 4, 2);
    row->setSpacing(4);
    auto *label = new QLabel(tag, chip); // the tag as typed, never markup
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("border: none;"));
    platform::ui::setTextStyle(label, platform::ui::TextStyle::BodySmall);
    row->addWidget(label);
    auto *close = new QToolButton(chip);
    close->setObjectName(QStringLiteral("tagChipDelete"));
    close->setIcon(platform::ui::icon(QStringLiteral("close"), c.onSurfaceVariant, 16));
    close->setIconSize(QSize(16, 16));
    close->setAutoRaise(true);
    close->setCursor(Qt::PointingHandCursor);
    close->setToolTip(QStringLiteral("Delete"));
    close->setAccessibleName(QStringLiteral("Delete ") + tag);
    // The chip is the connection's context, so the callback goes away with the chip it belongs to.
    QObject::connect(close, &QToolButton::clicked, chip, std::move(onDelete));
    row->addWidget(close);
    return chip;
}

} // namespace

TagInput::TagInput(QStringList tags, QWidget *parent) : QWidget(parent), m_tags(std::move(tags)) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_chips = new QWidget(this);
    m_wrap = new platform::ui::WrapLayout(m_chips, 8, 4);
    m_wrap->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_chips);
    // The gap is a widget and not layout spacing so that it can be hidden together with the chips;
    // without tags the field then sits at the very top.
    m_gap = new QWidget(this);
    m_gap->setFixedHeight(8);
    column->addWidget(m_gap);
    m_field = new TextField(QString(), QStringLiteral("sell"), this);
    m_field->setHint(QStringLiteral("Add tag..."));
    m_field->setKeyboardAction(TextField::KeyboardAction::Done);
    column->addWidget(m_field);
    connect(m_field, &TextField::submitted, this, [this] { addTag(m_field->text()); });
    rebuildChips();
}

// Emits nothing, so calling it from a tagsChanged handler does not start a loop.
void TagInput::setTags(const QStringList &tags) {
    m_tags = tags;
    rebuildChips();
}

// "  Summer " becomes "summer"; if the list already holds "summer", only the field is cleared. The
// comparison is exact, so a tag that the owner passed in as "Summer" counts as a different one.
void TagInput::addTag(const QString &text) {
    const QString tag = text.trimmed().toLower();
    if (!tag.isEmpty() && !m_tags.contains(tag)) emit tagsChanged(m_tags + QStringList{tag});
    m_field->setText(QString());
}

// With a, b, a in the list, removing a reports just b.
void TagInput::removeTag(const QString &tag) {
    QStringList next;
    for (const QString &t : std::as_const(m_tags))
        if (t != tag) next.append(t);
    emit tagsChanged(next);
}

// Old chips are released with deleteLater() because this can run inside the click of one of them,
// through removeTag() and the owner's setTags(); deleting at once would destroy the button during
// its own signal. takeAt() hands over the layout item, which does not own the widget, so the two
// are freed separately.
void TagInput::rebuildChips() {
    while (QLayoutItem *item = m_wrap->takeAt(0)) {
        if (QWidget *w = item->widget()) w->deleteLater();
        delete item;
    }
    for (const QString &tag : std::as_const(m_tags))
        m_wrap->addWidget(tagChip(tag, m_chips, [this, tag] { removeTag(tag); }));
    m_chips->setVisible(!m_tags.isEmpty());
    m_gap->setVisible(!m_tags.isEmpty());
}
