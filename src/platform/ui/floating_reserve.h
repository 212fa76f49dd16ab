#pragma once
// A scrolling area whose view ends above what floats over its lower part (a snack bar,
// a tab's tip: snack_bar.h), so that all it holds scrolls clear of that: a page's
// column (column.h: ScrollingColumn), a pan-and-zoom area (pan_zoom_area.h).
//
// While a bar stands over the area's lower part, the snack bars' host gives the area
// that height as its floating reserve: the area's view ends above it (the strip under
// the view shows the page's ground), so the area scrolls that much further, and what
// the keyboard reaches in it is brought into the part that shows, never under the bar.
// Such an area is no control a bar must keep clear of (what it holds scrolls clear of
// the bar instead); the controls around it are.

class QWidget;

namespace platform::ui {

class FloatingReserve {
public:
    // The height at the area's bottom that something floating lies over; 0 when nothing
    // does. Set by the snack bars' host.
    void setFloatingReserve(int height);
    int floatingReserve() const { return m_reserve; }

    // `w` as such an area, or null when it is none.
    static FloatingReserve *of(QWidget *w);
    static const FloatingReserve *of(const QWidget *w);

protected:
    FloatingReserve() = default;
    ~FloatingReserve() = default;
    // Ends the area's view `height` above its bottom (its viewport's bottom margin).
    virtual void reserveBottom(int height) = 0;

private:
    int m_reserve = 0;
};

} // namespace platform::ui
