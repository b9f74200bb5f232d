#include "posix.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "text.hpp"

namespace kestrova {
namespace {

void* trampoline(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

int g_signal_write = -1;

void on_quit_signal(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  ssize_t ignored = write(g_signal_write, &b, 1);
  (void)ignored;
  errno = saved;
}

std::string sys_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// Makes every missing folder of path, private to the user.
bool make_dirs(const std::string& path) {
  for (std::size_t at = 1;; ++at) {
    at = path.find('/', at);
    std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (at == std::string::npos) return true;
  }
}

bool socket_address(const std::string& path, sockaddr_un* addr, std::string* error) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (path.size() >= sizeof addr->sun_path) {
    if (error) *error = path + ": path too long for a socket";
    return false;
  }
  std::memcpy(addr->sun_path, path.c_str(), path.size());
  return true;
}

void json_string(std::string& out, const std::string& s) {
  const bool utf8 = is_valid_utf8(s);
  out += '"';
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || (!utf8 && c >= 0x80)) {
      // Bytes that are no UTF-8 go as the code points of the same values.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  out += '"';
}

}  // namespace

int run_on_thread(std::size_t stack_bytes, const char* name, const std::function<void()>& fn) {
  pthread_attr_t attr;
  int err = pthread_attr_init(&attr);
  if (err) return err;
  err = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t th;
  if (!err) err = pthread_create(&th, &attr, trampoline, const_cast<std::function<void()>*>(&fn));
  pthread_attr_destroy(&attr);
  if (err) return err;
  pthread_setname_np(th, name);
  pthread_join(th, nullptr);
  return 0;
}

std::optional<std::string> user_data_home(const std::optional<std::string>& xdg_data_home,
                                          const std::optional<std::string>& home) {
  if (xdg_data_home && !xdg_data_home->empty() && (*xdg_data_home)[0] == '/') return *xdg_data_home;
  if (home && !home->empty() && (*home)[0] == '/') return *home + "/.local/share";
  return std::nullopt;
}

bool is_private_dir(const std::string& path, uid_t uid) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 077) == 0;
}

std::optional<InstanceNames> instance_names(const std::string& app_id,
                                            const std::optional<std::string>& runtime_dir, uid_t uid,
                                            const std::string& fallback_dir, std::string* error) {
  std::string dir;
  if (runtime_dir && !runtime_dir->empty() && (*runtime_dir)[0] == '/' && is_private_dir(*runtime_dir, uid)) {
    dir = *runtime_dir;
  } else {
    dir = fallback_dir;
    if (dir.empty() || dir[0] != '/') {
      if (error) *error = "no folder of the user's own for the lock";
      return std::nullopt;
    }
    if (!make_dirs(dir)) {
      if (error) *error = sys_error(dir);
      return std::nullopt;
    }
    if (!is_private_dir(dir, uid)) {
      // Somebody else made it, or left it open: never hand over through it.
      if (error) *error = dir + " is not a private folder of this user";
      return std::nullopt;
    }
  }
  return InstanceNames{dir, dir + "/" + app_id + ".lock", dir + "/" + app_id + ".sock"};
}

LockResult take_instance_lock(const std::string& path, int* fd, std::string* error) {
  int f = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (f < 0) {
    if (error) *error = sys_error(path);
    return LockResult::Failed;
  }
  if (flock(f, LOCK_EX | LOCK_NB) != 0) {
    bool held = errno == EWOULDBLOCK;
    if (error && !held) *error = sys_error(path);
    close(f);
    return held ? LockResult::Held : LockResult::Failed;
  }
  *fd = f;
  return LockResult::Taken;
}

int listen_hand_over(const std::string& path, std::string* error) {
  sockaddr_un addr;
  if (!socket_address(path, &addr, error)) return -1;
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    if (error) *error = sys_error("socket");
    return -1;
  }
  unlink(path.c_str());  // left by a run that crashed; the lock says it is ours now
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 8) != 0) {
    if (error) *error = sys_error(path);
    close(s);
    return -1;
  }
  return s;
}

std::string hand_over_message(const std::vector<std::string>& args, const std::string& cwd) {
  std::string out = "{\"cwd\":";
  json_string(out, cwd);
  out += ",\"args\":[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) out += ',';
    json_string(out, args[i]);
  }
  return out + "]}";
}

bool send_hand_over(const std::string& path, const std::string& message, int timeout_ms) {
  sockaddr_un addr;
  if (!socket_address(path, &addr, nullptr)) return false;
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  auto wait_writable = [&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    pollfd p{s, POLLOUT, 0};
    return left > 0 && poll(&p, 1, int(left)) == 1 && (p.revents & POLLOUT);
  };
  bool ok = false;
  for (;;) {
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      ok = true;
      break;
    }
    // A full backlog: the running instance is busy starting; ask again shortly.
    if ((errno != EAGAIN && errno != EINTR) || std::chrono::steady_clock::now() >= end) break;
    usleep(20000);
  }
  std::size_t sent = 0;
  while (ok && sent < message.size()) {
    ssize_t n = send(s, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n > 0) sent += std::size_t(n);
    else if (n < 0 && errno == EINTR) continue;
    else ok = n < 0 && errno == EAGAIN && wait_writable();
  }
  close(s);
  return ok;
}

int quit_signal_pipe(const std::vector<int>& sigs, std::string* error) {
  int fds[2];
  if (g_signal_write >= 0 || pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    if (error) *error = g_signal_write >= 0 ? "signals already taken" : sys_error("pipe");
    return -1;
  }
  g_signal_write = fds[1];
  struct sigaction sa {};
  sa.sa_handler = on_quit_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : sigs)
    if (sigaction(sig, &sa, nullptr) != 0) {
      if (error) *error = sys_error("sigaction");
      restore_default_signals(sigs);
      return -1;
    }
  return fds[0];
}

void restore_default_signals(const std::vector<int>& sigs) {
  for (int sig : sigs) signal(sig, SIG_DFL);
}

}  // namespace kestrova
