#pragma once
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

namespace kestrova {

// The data folder's lock, a per-user lock and local socket; a second start hands over its
// arguments and leaves. It needs no toolkit, so that a start that the toolkit could not serve
// still hands over.
class InstanceGuard : public QObject {
  Q_OBJECT
 public:
  enum class Start { Run, HandedOver, Blocked };
  InstanceGuard() = default;
  // HandedOver: another instance took the arguments (the caller then exits 0). Blocked:
  // another program holds the data folder and takes no hand-over; this one must not write.
  Start acquire(const std::vector<std::string>& args, const std::string& data_dir);
  // Once the window exists: serves the hand-overs queued since acquire and those to come.
  void listen();
  // As the program begins to end: a start from now on must not hand over to it.
  void stopListening();

 signals:
  // A later start handed over its arguments and working directory.
  void secondStart(const QStringList& args, const QString& cwd);

 private:
  void accept();

  int dataLockFd_ = -1;
  int lockFd_ = -1;
  int listenFd_ = -1;
  std::string socketPath_;
  QLocalServer server_;
};

}  // namespace kestrova
