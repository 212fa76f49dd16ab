/*
 * Shows the moods as a row of boxes and turns a click or key press on one into a signal. A box
 * knows only its score and a callback; the callback emits moodChosen and leaves the row as it is,
 * so the highlight moves only when the owner calls setSelected. The constructor and setSelected
 * both end in restyle, which redraws every box from m_selected. The position in m_boxes stands for
 * the score, index 0 for score 1, and both restyle and moodBox count on that order.
 */
#include "memories/screens/mood_selector.h"

#include "memories/mood_scale.h"
#include "platform/ui/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

using platform::ui::ColorScheme;
using platform::ui::Theme;

namespace {

// One mood: a box that reports a click, or Space or Enter while it has the focus (Tab
// reaches each box).
class MoodBox : public QWidget {
public:
    MoodBox(int score, std::function<void(int)> chosen, QWidget *parent)
        : QWidget(parent), m_score(score), m_chosen(std::move(chosen)) {
        // The name carries the score ("moodBox3") because restyle selects on it: the background
        // and border then apply to the box and not to the labels inside it.
        setObjectName(QStringLiteral("moodBox%1").arg(score));
        // Has the style sheet's background and border painted for this QWidget subclass, which has
        // no paintEvent of its own.
        setAttribute(Qt::WA_StyledBackground);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(mood_scale::label(score));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(8, 8, 8, 8);
        column->setSpacing(2);
        emoji = new QLabel(mood_scale::emoji(score), this);
        emoji->setObjectName(QStringLiteral("moodEmoji"));
        emoji->setAlignment(Qt::AlignCenter);
        platform::ui::setEmojiFont(emoji); // all five faces of one kind
        label = new QLabel(mood_scale::label(score), this);
        label->setObjectName(QStringLiteral("moodLabel"));
        label->setAlignment(Qt::AlignCenter);
        column->addWidget(emoji);
        column->addWidget(label);
    }

    QLabel *emoji;
    QLabel *label;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override {
        // The release must fall inside the box, so pressing and then dragging off it chooses
        // nothing.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) m_chosen(m_score);
    }
    void keyPressEvent(QKeyEvent *event) override {
        switch (event->key()) {
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            m_chosen(m_score);
            return;
        default:
            break;
        }
        // Other keys go to the base class, which ignores them, so that they can still reach the
        // parent.
        QWidget::keyPressEvent(event);
    }

private:
    int m_score;
    std::function<void(int)> m_chosen;
};

} // namespace

MoodSelector::MoodSelector(std::optional<int> selected, QWidget *parent) : QWidget(parent), m_selected(selected) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    for (int score = mood_scale::kLowest; score <= mood_scale::kHighest; ++score) {
        auto *box = new MoodBox(
            score, [this](int chosen) { emit moodChosen(chosen); }, this);
        m_boxes.append(box);
        row->addWidget(box, 1);
    }
    restyle();
}

void MoodSelector::setSelected(std::optional<int> score) {
    m_selected = score;
    restyle();
}

QWidget *MoodSelector::moodBox(int score) const {
    // Score 4 gives index 3; a score without a box, such as 0, gives nullptr.
    return score >= 1 && score <= m_boxes.size() ? m_boxes.at(score - 1) : nullptr;
}

// Each box keeps a 2-pixel border, transparent when not selected, so selecting one does not push
// its contents inwards.
void MoodSelector::restyle() {
    const ColorScheme &c = Theme::current();
    for (int i = 0; i < m_boxes.size(); ++i) {
        // The cast holds because the constructor puts nothing but MoodBox objects into m_boxes.
        auto *box = static_cast<MoodBox *>(m_boxes.at(i));
        const bool on = m_selected && *m_selected == i + 1;
        box->setProperty("selected", on);
        // The box with the keyboard focus shows a ring: the outline colour, or the text
        // colour around the primary border of the selected box.
        box->setStyleSheet(
            (on ? QStringLiteral("QWidget#%1 { background: %2; border: 2px solid %3; border-radius: 12px; }")
                      .arg(box->objectName(), c.primaryContainer.name(), c.primary.name())
                : QStringLiteral("QWidget#%1 { background: transparent; border: 2px solid transparent; "
                                 "border-radius: 12px; }")
                      .arg(box->objectName())) +
            QStringLiteral(" QWidget#%1:focus { border-color: %2; }")
                .arg(box->objectName(), (on ? c.onSurface : c.outline).name()));
        box->emoji->setStyleSheet(QStringLiteral("font-size: %1px; border: none;").arg(on ? 32 : 24));
        box->label->setStyleSheet(
            on ? QStringLiteral("font-size: 11px; font-weight: bold; color: %1; border: none;").arg(c.primary.name())
               : QStringLiteral("font-size: 11px; font-weight: normal; color: %1; border: none;")
                     .arg(c.onSurfaceVariant.name()));
    }
}
