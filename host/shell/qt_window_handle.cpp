#include "qt_window_handle.hpp"

#include <QTimer>

#include "main_window.hpp"

namespace kestrova {

QtWindowHandle::QtWindowHandle(MainWindow* window) : w_(window) {}

bool QtWindowHandle::unminimize() {
  if (!w_) return false;
  w_->setWindowState(w_->windowState() & ~Qt::WindowMinimized);
  return true;
}

bool QtWindowHandle::show() {
  if (!w_) return false;
  w_->show();
  return true;
}

bool QtWindowHandle::set_focus() {
  if (!w_) return false;
  w_->raise();
  w_->activateWindow();
  // A window shown again a moment ago may not be mapped yet, and a focus request made before
  // that is dropped; ask again until it holds.
  for (int ms : {50, 200, 600, 1500}) {
    QTimer::singleShot(ms, w_.data(), [w = w_] {
      if (w && w->isVisible() && !w->isActiveWindow()) {
        w->raise();
        w->activateWindow();
      }
    });
  }
  return true;
}

}  // namespace kestrova
