/*
 * Keeps the open windows in a list, dropping each on destruction, and wraps the first whose label
 * matches in a handle that the next lookup replaces.
 */
#include "qt_app_handle.hpp"

#include <algorithm>

#include "main_window.hpp"

namespace kestrova {

void QtAppHandle::add(MainWindow* window) {
  windows_.push_back(window);
  QObject::connect(window, &QObject::destroyed, [this, window] { std::erase(windows_, window); });
}

ShellWindow* QtAppHandle::window(std::string_view label) {
  for (MainWindow* w : windows_)
    if (w->label.toStdString() == label) {
      handle_ = std::make_unique<QtWindowHandle>(w);
      return handle_.get();
    }
  return nullptr;
}

}  // namespace kestrova
