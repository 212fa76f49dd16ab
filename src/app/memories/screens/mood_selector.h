#pragma once
// A row of the five moods of the mood scale, spread evenly; each shows its emoji over
// its label. The selected one is larger, bold, in the primary colour, in a filled box
// with a 2-pixel primary border. A tap (or Space or Enter on the box that has the
// keyboard focus; Tab reaches each box) reports the mood's score through moodChosen(),
// also when that mood is already selected; the selector never clears a selection
// itself and shows what its owner sets (setSelected).

#include <QList>
#include <QWidget>

#include <optional>

class QToolButton;

class MoodSelector : public QWidget {
    Q_OBJECT
public:
    explicit MoodSelector(std::optional<int> selected = std::nullopt, QWidget *parent = nullptr);

    std::optional<int> selected() const { return m_selected; }
    void setSelected(std::optional<int> score);
    // The box of a score (1 to 5).
    QWidget *moodBox(int score) const;

signals:
    void moodChosen(int score);

private:
    void restyle();

    std::optional<int> m_selected;
    QList<QWidget *> m_boxes;
};
