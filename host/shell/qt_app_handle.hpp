#pragma once
#include <memory>
#include <string_view>
#include <vector>

#include "lib.hpp"
#include "qt_window_handle.hpp"

namespace kestrova {

class MainWindow;

// The open windows, found by label for the single-instance callback.
class QtAppHandle : public AppHandle {
 public:
  // Tracked until the window is destroyed.
  void add(MainWindow* window);
  ShellWindow* window(std::string_view label) override;

 private:
  std::vector<MainWindow*> windows_;
  std::unique_ptr<QtWindowHandle> handle_;
};

}  // namespace kestrova
