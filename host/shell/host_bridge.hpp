#pragma once
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <deque>
#include <string>
#include <utility>

#include "chosen_file.hpp"
#include "http_client.hpp"
#include "main_window.hpp"
#include "manifest.hpp"

namespace kestrova {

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

}  // namespace kestrova
