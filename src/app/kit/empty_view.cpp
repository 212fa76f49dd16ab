/*
 * Stacks an icon, a title and a message in one column, with equal stretches above and below that
 * keep the group vertically centred at any height.
 */
#include "kit/empty_view.h"

#include "platform/ui/icons.h"
#include "platform/ui/theme.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace platform::ui;

EmptyView::EmptyView(const QString &iconName, const QString &title, const QString &message, QWidget *parent)
    : QWidget(parent) {
    const ColorScheme &c = Theme::current();
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(Spacing::wide, Spacing::wide, Spacing::wide, Spacing::wide);
    box->addStretch(1);
    // A copy of the theme's colour, so the alpha set next does not reach other users of it.
    QColor iconColor = c.primary;
    iconColor.setAlpha(120);
    m_icon = new IconLabel(iconName, 64, iconColor, this);
    box->addWidget(m_icon, 0, Qt::AlignHCenter);
    box->addSpacing(Spacing::page);
    m_title = new QLabel(title, this);
    // Plain text keeps Qt from reading a title that contains markup as rich text.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    m_title->setAlignment(Qt::AlignCenter);
    setTextStyle(m_title, TextStyle::TitleLarge);
    box->addWidget(m_title);
    box->addSpacing(Spacing::item);
    m_message = new QLabel(message, this);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignCenter);
    setTextTone(m_message, TextTone::Secondary);
    box->addWidget(m_message);
    box->addStretch(1);
}
