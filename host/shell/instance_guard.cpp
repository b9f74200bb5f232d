#include "instance_guard.hpp"

#include <unistd.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "manifest.hpp"
#include "posix.hpp"

namespace kestrova {

namespace {

constexpr qint64 kHandOverLimit = 64 * 1024;

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? std::optional<std::string>(v) : std::nullopt;
}

enum class Reached { HandedOver, LockTaken, No };

// The holder of the data folder names its socket a moment after it takes the lock, and stops
// listening as soon as it begins to end, which a held-up disk may draw out while it still holds
// the lock: a start that cannot hand over waits a few seconds for the name, or for the lock.
Reached reach_holder(const std::string& data_dir, const std::string& message, int* lock_fd) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  for (;;) {
    auto socket = named_hand_over(data_dir);
    if (socket && send_hand_over(*socket, message, 2000)) return Reached::HandedOver;
    if (take_data_lock(data_dir, lock_fd, nullptr) == LockResult::Taken) return Reached::LockTaken;
    if (std::chrono::steady_clock::now() >= end) return Reached::No;
    usleep(100000);
  }
}

}  // namespace

InstanceGuard::Start InstanceGuard::acquire(const std::vector<std::string>& args, const std::string& data_dir) {
  std::error_code ec;
  const std::string cwd = std::filesystem::current_path(ec).string();
  const std::string message = hand_over_message(args.empty() ? std::vector<std::string>{""} : args, cwd);
  std::string err;
  // The data folder first: two programs on one folder would write over each other, whatever
  // runtime folders they were given.
  switch (take_data_lock(data_dir, &dataLockFd_, &err)) {
    case LockResult::Taken:
      break;
    case LockResult::Held:
      switch (reach_holder(data_dir, message, &dataLockFd_)) {
        case Reached::HandedOver:
          return Start::HandedOver;
        case Reached::No:
          return Start::Blocked;
        case Reached::LockTaken:
          break;  // the holder has ended: this start is the program
      }
      break;
    case LockResult::Failed:
      std::fprintf(stderr, "kestrova: the data folder cannot be locked: %s\n", err.c_str());
      break;
  }
  auto names = instance_names(kAppIdentifier, env("XDG_RUNTIME_DIR"), getuid(), data_dir + "/instance", &err);
  if (!names) {
    std::fprintf(stderr, "kestrova: no single-instance guard: %s\n", err.c_str());
    return Start::Run;
  }
  switch (take_instance_lock(names->lock_path, &lockFd_, &err)) {
    case LockResult::Taken:
      // Listening at once: a second start from now on is queued until the window serves it.
      listenFd_ = listen_hand_over(names->socket_path, &err);
      socketPath_ = names->socket_path;
      if (listenFd_ < 0) std::fprintf(stderr, "kestrova: hand-over socket: %s\n", err.c_str());
      else if (dataLockFd_ >= 0 && !name_hand_over(dataLockFd_, names->socket_path, &err))
        std::fprintf(stderr, "kestrova: a start with another runtime folder cannot hand over: %s\n", err.c_str());
      return Start::Run;
    case LockResult::Held:
      // None listening: the first instance is not that far yet, so this one goes on alone.
      return send_hand_over(names->socket_path, message, 2000) ? Start::HandedOver : Start::Run;
    case LockResult::Failed:
      std::fprintf(stderr, "kestrova: no single-instance guard: %s\n", err.c_str());
      return Start::Run;
  }
  return Start::Run;
}

void InstanceGuard::listen() {
  if (listenFd_ < 0) return;
  if (!server_.listen(qintptr(listenFd_))) {
    std::fprintf(stderr, "kestrova: hand-over socket: %s\n", server_.errorString().toLocal8Bit().constData());
    return;
  }
  connect(&server_, &QLocalServer::newConnection, this, &InstanceGuard::accept);
}

void InstanceGuard::stopListening() {
  if (listenFd_ < 0) return;
  if (server_.isListening()) server_.close();  // closes the descriptor it was given
  else ::close(listenFd_);
  listenFd_ = -1;
  // The lock says the name is ours; a later start meets no socket and waits for the lock.
  ::unlink(socketPath_.c_str());
}

void InstanceGuard::accept() {
  while (QLocalSocket* s = server_.nextPendingConnection()) {
    auto* data = new QByteArray;
    connect(s, &QLocalSocket::readyRead, s, [s, data] {
      data->append(s->readAll());
      if (data->size() > kHandOverLimit) s->abort();
    });
    connect(s, &QLocalSocket::disconnected, this, [this, s, data] {
      data->append(s->readAll());
      QJsonObject msg = QJsonDocument::fromJson(*data).object();
      QStringList args;
      for (const auto& a : msg.value("args").toArray()) args << a.toString();
      delete data;
      s->deleteLater();
      emit secondStart(args, msg.value("cwd").toString());
    });
  }
}

}  // namespace kestrova
