#pragma once
// Icons by their Material Design name ("person", "lock_clock", "history_edu"), drawn
// from the Material Icons font. The font and its table of names are looked up once,
// on first use: "data/fonts" beside the executable first, then the system's font
// package. A name the table does not know (or a missing font) gives a null QIcon and
// an empty IconLabel, never a failure.

#include <QColor>
#include <QIcon>
#include <QLabel>
#include <QString>

#include <optional>

namespace platform::ui {

// The icon `name` in `color` (invalid: the theme's onSurfaceVariant). `size` is the
// icon's design size in pixels; the icon scales to any size it is drawn at. Disabled
// icons are drawn at 38 % opacity.
QIcon icon(const QString &name, const QColor &color = {}, int size = 24);
bool hasIcon(const QString &name);
std::optional<char32_t> iconCodepoint(const QString &name);
// The icon font's family, empty when the font could not be loaded.
QString iconFontFamily();

// A label showing one icon by name.
class IconLabel : public QLabel {
    Q_OBJECT
public:
    explicit IconLabel(const QString &name = {}, int size = 24, const QColor &color = {}, QWidget *parent = nullptr);

    void setIconName(const QString &name);
    QString iconName() const { return m_name; }
    void setColor(const QColor &color);
    QColor color() const { return m_color; }
    void setIconSize(int size);
    int iconSize() const { return m_size; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void render();
    QString m_name;
    QColor m_color;
    int m_size;
};

} // namespace platform::ui
