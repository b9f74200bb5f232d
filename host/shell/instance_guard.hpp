#pragma once
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

namespace kestrova {

// Per-user lock and local socket; a second start hands over its arguments and leaves.
// It needs no toolkit, so that a start that the toolkit could not serve still hands over.
class InstanceGuard : public QObject {
  Q_OBJECT
 public:
  InstanceGuard() = default;
  // Answers false when another instance took the hand-over (the caller then exits 0).
  bool acquire(const std::vector<std::string>& args);
  // Once the window exists: serves the hand-overs queued since acquire and those to come.
  void listen();

 signals:
  // A later start handed over its arguments and working directory.
  void secondStart(const QStringList& args, const QString& cwd);

 private:
  void accept();

  int lockFd_ = -1;
  int listenFd_ = -1;
  QLocalServer server_;
};

}  // namespace kestrova
