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
#include "journal_service.hpp"
#include "main_window.hpp"
#include "manifest.hpp"

namespace kestrova {

// The page's end of the call interface. Replies come as a signal because several
// services answer only later (network, dialog, D-Bus).
class HostBridge : public QObject {
  Q_OBJECT
 public:
  HostBridge(AppContext& ctx, MainWindow* window, JournalService* journal, QObject* parent = nullptr);
  Q_INVOKABLE void invoke(int id, const QString& command, const QJsonValue& args);

  // A call as the page load that made it: the page numbers its calls afresh at every load,
  // and the bridge, its HTTP client and an open dialog outlive a reload.
  struct Call {
    int id;
    quint64 load;
  };

 signals:
  void reply(int id, bool ok, const QVariant& value);

 private:
  void run(Call id, const QString& command, const QJsonObject& args);
  void httpFetch(Call id, const QJsonObject& args);
  void notify(Call id, const QJsonObject& args);
  void notificationPermission(Call id);
  void openUrl(Call id, const QJsonObject& args);
  void clipboardText(Call id, const QJsonObject& args);
  void clipboardPng(Call id, const QJsonObject& args);
  void saveDialog(Call id, const QJsonObject& args);
  void writeFile(Call id, const QJsonObject& args);
  void remember_choice(const std::string& path, ChosenFile file);
  bool current(Call c) const { return c.load == load_; }
  // An answer for an earlier load is dropped: it would settle a later load's call of that number.
  void ok(Call c, const QJsonValue& v = QJsonValue::Null) {
    if (current(c)) emit reply(c.id, true, v.toVariant());
  }
  void fail(Call c, const QString& why) {
    if (current(c)) emit reply(c.id, false, QVariant(why));
  }
  // A failure that says more than its reason, such as the HTTP client's {message, kind}.
  void fail(Call c, const QJsonObject& why) {
    if (current(c)) emit reply(c.id, false, why.toVariantMap());
  }

  AppContext& ctx_;
  QPointer<MainWindow> window_;
  QPointer<JournalService> journal_;
  HttpClient http_;
  std::deque<std::pair<std::string, ChosenFile>> chosen_;  // by path, the latest last
  quint64 load_ = 0;
};

}  // namespace kestrova
