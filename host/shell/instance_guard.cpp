#include "instance_guard.hpp"

#include <unistd.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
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

}  // namespace

bool InstanceGuard::acquire(const std::vector<std::string>& args) {
  auto data = user_data_home(env("XDG_DATA_HOME"), env("HOME"));
  std::string err;
  auto names = instance_names(kAppIdentifier, env("XDG_RUNTIME_DIR"), getuid(),
                              data ? *data + "/" + kProductName + "/instance" : "", &err);
  if (!names) {
    std::fprintf(stderr, "kestrova: no single-instance guard: %s\n", err.c_str());
    return true;
  }
  switch (take_instance_lock(names->lock_path, &lockFd_, &err)) {
    case LockResult::Taken:
      // Listening at once: a second start from now on is queued until the window serves it.
      listenFd_ = listen_hand_over(names->socket_path, &err);
      if (listenFd_ < 0) std::fprintf(stderr, "kestrova: hand-over socket: %s\n", err.c_str());
      return true;
    case LockResult::Held: {
      std::error_code ec;
      std::string cwd = std::filesystem::current_path(ec).string();
      // None listening: the first instance is not that far yet, so this one goes on alone.
      return !send_hand_over(names->socket_path, hand_over_message(args.empty() ? std::vector<std::string>{""} : args, cwd), 2000);
    }
    case LockResult::Failed:
      std::fprintf(stderr, "kestrova: no single-instance guard: %s\n", err.c_str());
      return true;
  }
  return true;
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
