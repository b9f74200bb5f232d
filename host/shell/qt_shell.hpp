#pragma once
#include <QPointer>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "lib.hpp"
#include "manifest.hpp"
#include "qt_app_handle.hpp"
#include "shell.hpp"

class QApplication;
class QWebEngineProfile;

namespace kestrova {

class InstanceGuard;
class JournalService;
class MainWindow;
class TestControl;

// The toolkit's shell: the instance guard, the toolkit, the web profile and the manifest's
// windows, made in that order and taken down pages first.
class QtShell : public Shell {
 public:
  QtShell(int& argc, char** argv, const std::vector<ServiceRegistration>& services, AppContext ctx);
  ~QtShell() override;
  int run() override;

 private:
  void guardInstance(const std::vector<std::string>& args, SecondInstanceFn onSecond);
  void prepareToolkit() const;
  void startToolkit();
  void makeProfile();
  void guardRequests();
  MainWindow* openWindow(const WindowConfig& config);
  void watchQuitSignals();
  void quitOnSignal(int sig);

  AppContext ctx_;
  int qtArgc_ = 1;
  char* qtArgv_[2];
  QString data_;  // the data folder, locked by the guard for the program's life
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<InstanceGuard> guard_;
  std::unique_ptr<JournalService> journal_;
  QWebEngineProfile* profile_ = nullptr;
  std::vector<QPointer<MainWindow>> windows_;
  QtAppHandle handle_;
  TestControl* control_ = nullptr;
  bool quitting_ = false;
};

}  // namespace kestrova
