/*
 * Centres a window of its present size within its screen's available area, moving it without
 * resizing.
 */
#include "ui/window_placement.h"

#include <QScreen>
#include <QStyle>
#include <QWidget>

namespace velkora::ui {

void CentreOnScreen(QWidget* window) {
  const QRect screenArea = window->screen()->availableGeometry();
  window->move(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window->size(), screenArea).topLeft());
}

}  // namespace velkora::ui
