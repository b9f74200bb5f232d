#pragma once
#include <QPointer>

#include "lib.hpp"

namespace kestrova {

class MainWindow;

// What the single-instance callback may ask of one window; a closed window answers false.
class QtWindowHandle : public ShellWindow {
 public:
  explicit QtWindowHandle(MainWindow* window);
  bool unminimize() override;
  bool show() override;
  bool set_focus() override;

 private:
  QPointer<MainWindow> w_;
};

}  // namespace kestrova
