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

// The holder of the data folder names its socket a moment after it takes the lock: a start in
// that moment waits a little for the name; a name that takes nothing is tried once more.
bool hand_over_to_holder(const std::string& data_dir, const std::string& message) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::optional<std::string> refused;
  for (;;) {
    auto socket = named_hand_over(data_dir);
    if (socket && send_hand_over(*socket, message, 2000)) return true;
    if ((socket && socket == refused) || std::chrono::steady_clock::now() >= end) return false;
    if (socket) refused = socket;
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
      return hand_over_to_holder(data_dir, message) ? Start::HandedOver : Start::Blocked;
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
