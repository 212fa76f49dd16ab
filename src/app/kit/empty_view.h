#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace platform::ui {
class IconLabel;
} // namespace platform::ui

// An empty list: centred, the icon (64, the primary colour at alpha 120), the title in
// the large title style and the message in the secondary colour.
class EmptyView : public QWidget {
    Q_OBJECT
public:
    EmptyView(const QString &iconName, const QString &title, const QString &message, QWidget *parent = nullptr);

    platform::ui::IconLabel *iconLabel() const { return m_icon; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *messageLabel() const { return m_message; }

private:
    platform::ui::IconLabel *m_icon;
    QLabel *m_title;
    QLabel *m_message;
};
