#pragma once
#include <QWebEnginePage>
#include <string>

#include "recovery.hpp"

namespace kestrova {

// Keeps the window on its one page and its frames on the application's own scheme, and
// brings the page back when its renderer ends or something replaces it.
class AppPage : public QWebEnginePage {
  Q_OBJECT
 public:
  AppPage(QWebEngineProfile* profile, std::string page, QObject* parent = nullptr);
  void loadOwnPage();

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;

 private slots:
  void rendererEnded(RenderProcessTerminationStatus status, int code);
  void addressChanged(const QUrl& url);

 private:
  void reloadLater(ReloadBackoff& backoff, const QString& why);

  std::string page_;
  ReloadBackoff crashes_;
  // Replacing the page again and again (or a page that cannot load) must not spin.
  ReloadBackoff replaced_{{100, 30000, 10000}};
  bool reloadPending_ = false;
};

}  // namespace kestrova
