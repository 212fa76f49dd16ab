/*
 * Implements three button widgets whose look is worked out from their state rather than stored in
 * their text. The busy button paints an emptied copy of its style option under a spinner, the
 * fitting button sizes itself by its whole text even while it shows less, and the segmented row
 * recomputes position, icon and colour of its segments after a choice or an addition.
 */
#include "platform/ui/buttons.h"

#include "platform/ui/icons.h"
#include "platform/ui/spinner.h"
#include "platform/ui/wrapping_label.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <algorithm>

namespace platform::ui {

BusyButton::BusyButton(const QString &text, ButtonKind kind, QWidget *parent) : QPushButton(buttonText(text), parent) {
    setButtonKind(this, kind);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(52);
    setCursor(Qt::PointingHandCursor);
    m_spinner = new Spinner(20, this);
    m_spinner->setStrokeWidth(2);
    m_spinner->hide();
}

void BusyButton::setBusy(bool busy) {
    if (m_busy == busy) return;
    m_busy = busy;
    setEnabled(!busy);
    m_spinner->setVisible(busy);
    update();
}

void BusyButton::setSpinnerColor(const QColor &color) { m_spinner->setColor(color); }

void BusyButton::paintEvent(QPaintEvent *event) {
    if (!m_busy) return QPushButton::paintEvent(event);
    QStylePainter p(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Only the option is emptied, so the frame is drawn as usual and text() keeps its value for
    // when the button is idle again.
    option.text.clear();
    option.icon = QIcon();
    p.drawControl(QStyle::CE_PushButton, option);
}

void BusyButton::resizeEvent(QResizeEvent *event) {
    QPushButton::resizeEvent(event);
    // Centres the spinner: one 20 wide and high in a button of 300 by 52 goes to x 140, y 16.
    m_spinner->move(width() / 2 - m_spinner->width() / 2, height() / 2 - m_spinner->height() / 2);
}

FittingButton::FittingButton(const QString &text, ButtonKind kind, QWidget *parent) : QPushButton(text, parent) {
    setButtonKind(this, kind);
    setCursor(Qt::PointingHandCursor);
    fitButtonText(this);
}

QString FittingButton::fullText() const {
    const QVariant full = property(kFullTextProperty);
    return full.isValid() ? full.toString() : text();
}

QSize FittingButton::sizeHint() const {
    // The hint of the shown text, widened by what the elided part of the text takes.
    QSize hint = QPushButton::sizeHint();
    const QString full = fullText();
    // Without this the hint would follow the elided text, and a button once narrowed would never
    // ask for its room back. With a hint of 100, a whole text 120 wide and a shown one 80 wide, it
    // asks for 140.
    if (full != text()) {
        const QFontMetrics fm(font());
        // Measured as QPushButton measures its text, so that the whole text fits again
        // exactly when the button gets this width.
        hint.rwidth() +=
            std::max(0, fm.size(Qt::TextShowMnemonic, full).width() - fm.size(Qt::TextShowMnemonic, text()).width());
    }
    return hint;
}

SegmentedButton::SegmentedButton(QWidget *parent) : QWidget(parent) {
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(0);
    m_group = new QButtonGroup(this);
    m_group->setExclusive(true);
    // The group reports clicks only, not setChecked(), which is why setSelected() stays silent.
    // Clicking the segment that is already selected still emits. The look is refreshed first, so
    // receivers see the new state.
    connect(m_group, &QButtonGroup::idClicked, this, [this](int id) {
        refresh();
        emit selectedChanged(id);
    });
}

int SegmentedButton::addSegment(const QString &text, const QString &iconName) {
    auto *b = new QPushButton(buttonText(text), this);
    b->setCheckable(true);
    b->setAutoDefault(false);
    b->setCursor(Qt::PointingHandCursor);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    b->setIconSize(QSize(18, 18));
    // The group id equals the place in m_segments, so selected() can return the id as an index; it
    // is -1 while there are no segments.
    const int index = int(m_segments.size());
    m_group->addButton(b, index);
    m_row->addWidget(b, 1);
    m_segments.append({b, iconName});
    // An exclusive group does not check a button by itself, so the first segment is selected here.
    if (index == 0) b->setChecked(true);
    refresh();
    return index;
}

int SegmentedButton::selected() const { return m_group->checkedId(); }

void SegmentedButton::setSelected(int index) {
    if (index < 0 || index >= count()) return;
    m_segments[index].button->setChecked(true);
    refresh();
}

QPushButton *SegmentedButton::segment(int index) const {
    return index >= 0 && index < count() ? m_segments[index].button : nullptr;
}

void SegmentedButton::refresh() {
    const ColorScheme &c = Theme::current();
    const int n = count();
    for (int i = 0; i < n; ++i) {
        QPushButton *b = m_segments[i].button;
        const QString position = n == 1       ? QStringLiteral("only")
                                 : i == 0     ? QStringLiteral("first")
                                 : i == n - 1 ? QStringLiteral("last")
                                              : QStringLiteral("middle");
        // Adding a segment also changes its neighbour: a lone "only" becomes "first" beside a new
        // "last", and a third segment turns the second into "middle". Repolishing is limited to
        // those whose position changed.
        if (b->property("segment").toString() != position) {
            b->setProperty("segment", position);
            repolish(b);
        }
        const bool on = b->isChecked();
        // A segment's own icon wins even when it is selected; the check mark is only for a
        // selected segment without one.
        const QString name = !m_segments[i].iconName.isEmpty() ? m_segments[i].iconName
                             : on                              ? QStringLiteral("check")
                                                               : QString();
        b->setIcon(name.isEmpty() ? QIcon() : icon(name, on ? c.onSecondaryContainer : c.onSurface, 18));
    }
}

} // namespace platform::ui
