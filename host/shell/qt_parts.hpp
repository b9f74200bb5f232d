#pragma once
#include <QJsonValue>
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineUrlSchemeHandler>
#include <QWidget>
#include <functional>
#include <memory>

#include "http_client.hpp"
#include "lib.hpp"
#include "manifest.hpp"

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

// Keeps the window and its frames on the application's own scheme.
class AppPage : public QWebEnginePage {
  Q_OBJECT
 public:
  explicit AppPage(QWebEngineProfile* profile, QObject* parent = nullptr);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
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
  void ok(int id, const QJsonValue& v = QJsonValue::Null) { emit reply(id, true, v.toVariant()); }
  void fail(int id, const QString& why) { emit reply(id, false, QVariant(why)); }

  AppContext& ctx_;
  QPointer<MainWindow> window_;
  HttpClient http_;
};

// Per-user lock and local socket; a second start hands over its arguments and leaves.
class InstanceGuard : public QObject {
  Q_OBJECT
 public:
  explicit InstanceGuard(std::function<void(const QStringList&, const QString&)> onSecond);
  // Answers false when another instance took the hand-over (the caller then exits 0).
  bool acquire();
  void listen();

 private:
  std::function<void(const QStringList&, const QString&)> onSecond_;
  std::unique_ptr<QLockFile> lock_;
  QLocalServer server_;
  QString socketPath_;
  bool ours_ = false;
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
