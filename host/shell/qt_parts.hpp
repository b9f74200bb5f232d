#pragma once
#include <QJsonValue>
#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlSchemeHandler>
#include <QWidget>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chosen_file.hpp"
#include "http_client.hpp"
#include "lib.hpp"
#include "manifest.hpp"
#include "recovery.hpp"
#include "request_policy.hpp"

class QWebEngineView;
class QWebEngineProfile;
class QWebChannel;

namespace kestrova {

// Serves the embedded assets; pages get the policy as a meta element (headers cannot be set).
class AssetHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  explicit AssetHandler(const AppContext& ctx, QObject* parent = nullptr);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  const AppContext& ctx_;
};

// Holds every request of the web view (pages, frames, workers) to the pages' policy.
class RequestGuard : public QWebEngineUrlRequestInterceptor {
  Q_OBJECT
 public:
  RequestGuard(RequestPolicy policy, QObject* parent = nullptr);
  void interceptRequest(QWebEngineUrlRequestInfo& info) override;

 private:
  RequestPolicy policy_;
};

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

 private:
  void rendererEnded(RenderProcessTerminationStatus status, int code);
  void addressChanged(const QUrl& url);
  void reloadLater(ReloadBackoff& backoff, const QString& why);

  std::string page_;
  ReloadBackoff crashes_;
  // Replacing the page again and again (or a page that cannot load) must not spin.
  ReloadBackoff replaced_{{100, 30000, 10000}};
  bool reloadPending_ = false;
};

class MainWindow : public QWidget {
  Q_OBJECT
 public:
  MainWindow(const WindowConfig& cfg, const Image& icon, QWebEngineProfile* profile);
  QWebEngineView* view() const { return view_; }
  AppPage* page() const { return page_; }
  QString label;

 private:
  QWebEngineView* view_;
  AppPage* page_;
};

// The page's end of the call interface. Replies come as a signal because several
// services answer only later (network, dialog, D-Bus).
class HostBridge : public QObject {
  Q_OBJECT
 public:
  HostBridge(AppContext& ctx, MainWindow* window, QObject* parent = nullptr);
  Q_INVOKABLE void invoke(int id, const QString& command, const QJsonValue& args);

 signals:
  void reply(int id, bool ok, const QVariant& value);

 private:
  void run(int id, const QString& command, const QJsonObject& args);
  void httpFetch(int id, const QJsonObject& args);
  void notify(int id, const QJsonObject& args);
  void notificationPermission(int id);
  void openUrl(int id, const QJsonObject& args);
  void clipboardText(int id, const QJsonObject& args);
  void clipboardPng(int id, const QJsonObject& args);
  void saveDialog(int id, const QJsonObject& args);
  void writeFile(int id, const QJsonObject& args);
  void remember_choice(const std::string& path, ChosenFile file);
  void ok(int id, const QJsonValue& v = QJsonValue::Null) { emit reply(id, true, v.toVariant()); }
  void fail(int id, const QString& why) { emit reply(id, false, QVariant(why)); }

  AppContext& ctx_;
  QPointer<MainWindow> window_;
  HttpClient http_;
  std::deque<std::pair<std::string, ChosenFile>> chosen_;  // by path, the latest last
};

// Per-user lock and local socket; a second start hands over its arguments and leaves.
// It needs no toolkit, so that a start that the toolkit could not serve still hands over.
class InstanceGuard : public QObject {
  Q_OBJECT
 public:
  explicit InstanceGuard(std::function<void(const QStringList&, const QString&)> onSecond);
  // Answers false when another instance took the hand-over (the caller then exits 0).
  bool acquire(const std::vector<std::string>& args);
  // Once the window exists: serves the hand-overs queued since acquire and those to come.
  void listen();

 private:
  std::function<void(const QStringList&, const QString&)> onSecond_;
  int lockFd_ = -1;
  int listenFd_ = -1;
  QLocalServer server_;
};

// Test builds only: reads window commands from standard input, one a line.
class TestControl : public QObject {
  Q_OBJECT
 public:
  explicit TestControl(MainWindow* window, QObject* parent = nullptr);

 private:
  void line(const QByteArray& cmd);
  QPointer<MainWindow> window_;
  QByteArray buf_;
};

}  // namespace kestrova
