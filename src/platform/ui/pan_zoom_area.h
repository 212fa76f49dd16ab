#pragma once
// An area that shows one content widget that can be panned and zoomed: the wheel and
// the scroll bars pan, a drag on the room around the content pans, Ctrl with the wheel
// zooms around the pointer, Ctrl+Plus, Ctrl+Minus and Ctrl+0 zoom by the keyboard.
// The content stays a live widget (clicks, focus and keys reach it) at every zoom.
//
//     auto *area = new platform::ui::PanZoomArea;
//     area->setMargin(40);                  // room to pan past every edge
//     area->setContent(treeList);           // the area owns it from now on
//
// The content is laid out at its own size (give it a fixed size, and set it again when
// what it shows changes); the area follows every resize of it.
//
// The keyboard goes through the content as through any part of a page: Tab (Shift+Tab)
// from the control before (after) the area goes to the content's first (last) control,
// from one of its controls to the next in its focus chain, and after its last (before
// its first) on to the control after (before) the area. Left to the scene, Tab would
// come round to the content's first control again and never leave it. The area follows
// the keyboard as a page's column does: the control the keyboard enters the content on
// (from Tab, Shift+Tab or code; not from a click or the window's activation) or steps
// to is brought into view, a list its current row, which the list's own keys move and
// bring into view too (through QGraphicsItem::ensureVisible on the content's proxy).
//
// What floats over the window's bottom (a snack bar, a tab's tip) never lies over the
// content: the area ends its view and its scroll bars above it (its floating reserve,
// floating_reserve.h), so that every part of the content can be panned clear of it, and
// a bar stands clear of the controls around the area rather than of the area itself.

#include <QGraphicsView>

class QGraphicsProxyWidget;

namespace platform::ui {

class PanZoomArea : public QGraphicsView {
    Q_OBJECT
public:
    static constexpr qreal kMinZoom = 0.5;
    static constexpr qreal kMaxZoom = 2.5;

    explicit PanZoomArea(QWidget *parent = nullptr);
    ~PanZoomArea() override;

    // Shows `content` (a widget without parent; the area owns it). Replaces the earlier
    // content, which is deleted.
    void setContent(QWidget *content);
    QWidget *content() const;
    // The room around the content that can be panned into, on every side.
    void setMargin(int margin);
    int margin() const { return m_margin; }

    qreal zoom() const;
    // Sets the zoom, kept within [kMinZoom, kMaxZoom].
    void setZoom(qreal zoom);

protected:
    bool event(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class ContentProxy;
    // Tab (next) or Shift+Tab from where the keyboard is in the content: to the content's
    // next (previous) control, else out of the area.
    void stepFocus(bool next);
    // Brings what holds the keyboard in the content into view (see above).
    void showFocus();
    void updateSceneRect();

    QGraphicsProxyWidget *m_proxy = nullptr;
    int m_margin = 0;
};

} // namespace platform::ui
