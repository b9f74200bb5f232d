// Stand-in desktop notification server for tests: takes the bus name on the session bus
// and appends one JSON line per Notify call to the file named by its argument.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QVariantMap>
#include <cstdio>

// Q_CLASSINFO gives the interface name callers address, and ExportAllSlots exposes each public
// slot as a method.
class Notifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  explicit Notifications(QString path) : path_(std::move(path)) {}

 public slots:
  // The slot's parameters are the ones its D-Bus method receives.
  uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout) {
    // replaces is cast to int because QJsonValue has no unsigned constructor.
    QJsonObject rec{{"app", app}, {"replaces", int(replaces)}, {"icon", icon}, {"summary", summary},
                    {"body", body}, {"actions", QJsonValue::fromVariant(actions)},
                    {"hints", QJsonObject::fromVariantMap(hints)}, {"timeout", timeout}};
    QFile f(path_);
    // The file is opened in append mode on each call, so records accumulate. If it cannot be
    // opened, the call is still answered.
    if (f.open(QIODevice::Append)) f.write(QJsonDocument(rec).toJson(QJsonDocument::Compact) + "\n");
    // Ids count up from 1 and ignore replaces.
    return ++last_;
  }
  QStringList GetCapabilities() { return {"body", "sound"}; }
  // QtDBus sends non-const reference parameters back as output arguments, alongside the returned
  // name.
  QString GetServerInformation(QString& vendor, QString& version, QString& spec) {
    vendor = "test";
    version = "1";
    spec = "1.2";
    return "kestrova-notifyd-stub";
  }
  void CloseNotification(uint) {}

 private:
  QString path_;
  uint last_ = 0;
};

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: kestrova-notifyd-stub RECORD_FILE\n");
    return 2;
  }
  auto bus = QDBusConnection::sessionBus();
  // The object is registered before the name is taken, so a client that sees the name finds the
  // object.
  Notifications n(QString::fromLocal8Bit(argv[1]));
  if (!bus.registerObject("/org/freedesktop/Notifications", &n, QDBusConnection::ExportAllSlots) ||
      !bus.registerService("org.freedesktop.Notifications")) {
    std::fprintf(stderr, "cannot take org.freedesktop.Notifications: %s\n",
                 bus.lastError().message().toLocal8Bit().constData());
    return 1;
  }
  // Flushed so a parent reading the pipe knows the name is held.
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}

#include "notifyd_stub.moc"
