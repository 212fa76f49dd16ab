#pragma once
// A page's scrolling area whose view ends above what floats over its lower part (a
// snack bar, a tab's tip: snack_bar.h), so that all it holds scrolls clear of that:
// a page's column (column.h: ScrollingColumn), a pan-and-zoom area (pan_zoom_area.h),
// a list, grid, table or tree view that fills its page, any area of Qt's that scrolls.
//
// While a bar stands over the area's lower part, the snack bars' host gives the area
// that height as its floating reserve: the area's view ends above it (the strip under
// the view shows the page's ground), and so do its scroll bars (a horizontal one stands
// just above the strip), so the area scrolls that much further: its last row, its
// content's end, can be brought clear of the bar, and what the keyboard reaches in it
// is brought into the part that shows, never under the bar. A room the area keeps at
// its bottom itself (a bottom viewport margin, such as a grid's room under a floating
// button) stays as it is where it is the larger; it comes back when the bar goes.
//
// Which areas take a reserve (takesReserve): every QAbstractScrollArea whose vertical
// scroll bar is not turned off, but a text field (QPlainTextEdit, QTextEdit), which is
// one control that a bar rises above. A list as tall as its rows (scroll bars off)
// scrolls in the area it lies in, which takes the reserve. Such an area is no control a
// bar must keep clear of (what it holds scrolls clear of the bar instead); the
// controls around it are.
//
// The reserve is an object of the area's (made the first time `of` asks for it), so
// that areas of every kind, Qt's own included, take it alike.

#include <QObject>
#include <QRect>

class QAbstractScrollArea;
class QWidget;

namespace platform::ui {

class FloatingReserve : public QObject {
    Q_OBJECT
public:
    // True when `w` is an area that takes a reserve (see above).
    static bool takesReserve(const QWidget *w);
    // The reserve of `w`, made the first time it is asked for; null when `w` takes none.
    static FloatingReserve *of(QWidget *w);

    // The height at the area's bottom that something floating lies over; 0 when nothing
    // does. Set by the snack bars' host.
    void setFloatingReserve(int height);
    int floatingReserve() const { return m_reserve; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit FloatingReserve(QAbstractScrollArea *area);
    // The area's view and scroll bars ended `m_reserve` above its bottom, or where the
    // area's own layout puts them when there is no reserve.
    void apply();
    void placeScrollBars();

    // Where the area's layout put a scroll bar's container, and where the reserve put it.
    struct Placement {
        QRect laid;
        QRect placed;
    };

    QAbstractScrollArea *m_area;
    int m_reserve = 0;
    // The bottom viewport margin the area keeps itself, and the one last set here.
    int m_ownBottom = 0;
    int m_setBottom = 0;
    Placement m_vertical;
    Placement m_horizontal;
};

} // namespace platform::ui
