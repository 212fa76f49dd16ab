#pragma once
// A page that stands for a screen not built yet: its app bar with the screen's title
// and a body that says this part is not available yet. Opened and closed like the real screen; it keeps the arguments
// the real screen would take, so that what the opener passed can be seen.

#include "platform/ui/page.h"

#include <QVariantMap>

class PlaceholderScreen : public platform::ui::Page {
    Q_OBJECT
public:
    explicit PlaceholderScreen(const QString &title, QVariantMap arguments = {}, QWidget *parent = nullptr);

    const QVariantMap &arguments() const { return m_arguments; }

    static const QString kNotAvailable; // the body's text

private:
    QVariantMap m_arguments;
};
