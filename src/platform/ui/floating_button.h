#pragma once
// A floating action: an icon and a label at the bottom right corner of its parent, 16
// from its edges and above the parent's other children, in the primary container
// colour with rounded corners. It keeps its place when the parent is resized, so the
// screen only makes it; a list under it leaves room at its end (about 88) so that the
// button never hides the last row. A snack bar rises above it rather than covering it
// (snack_bar.h).
//
//     m_add = new platform::ui::FloatingButton(QStringLiteral("Add steward"),
//                                              QStringLiteral("person_add"), this);
//     connect(m_add, &QPushButton::clicked, this, [this] { add(); });

#include <QPushButton>
#include <QString>

namespace platform::ui {

class FloatingButton : public QPushButton {
    Q_OBJECT
public:
    FloatingButton(const QString &text, const QString &iconName, QWidget *parent);

    // Its place: the bottom right corner of the parent.
    void place();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;
};

} // namespace platform::ui
