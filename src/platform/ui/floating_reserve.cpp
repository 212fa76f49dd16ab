#include "platform/ui/floating_reserve.h"

#include <QWidget>

#include <algorithm>

namespace platform::ui {

void FloatingReserve::setFloatingReserve(int height) {
    height = std::max(0, height);
    if (height == m_reserve) return;
    m_reserve = height;
    reserveBottom(height);
}

FloatingReserve *FloatingReserve::of(QWidget *w) { return dynamic_cast<FloatingReserve *>(w); }

const FloatingReserve *FloatingReserve::of(const QWidget *w) { return dynamic_cast<const FloatingReserve *>(w); }

} // namespace platform::ui
