// Screens of the windows.
#include "app/Screens.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace vl {

QScreen* ScreenOf(const QWidget* window) {
  if (window != nullptr && window->isVisible() && window->screen() != nullptr) return window->screen();
  return QGuiApplication::primaryScreen();
}

QScreen* ProjectionScreen(const QWidget* operatorWindow) {
  QScreen* own = ScreenOf(operatorWindow);
  for (QScreen* screen : QGuiApplication::screens())
    if (screen != own) return screen;
  return own;
}

void PrepareMaximized(QWidget* window, QScreen* screen) {
  // A window is maximized on the screen its normal geometry lies on: put that
  // inside the chosen screen first.
  window->setWindowState(window->windowState() & ~Qt::WindowMaximized);
  window->setScreen(screen);
  const QRect area = screen->availableGeometry();
  window->move(area.topLeft());
  window->setWindowState(window->windowState() | Qt::WindowMaximized);
}

}  // namespace vl
