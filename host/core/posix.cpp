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

// An exclusive lock on the opened file f, kept on *fd; f is closed unless it was taken.
LockResult lock_opened(int f, const std::string& path, int* fd, std::string* error) {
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

// A socket's address is at most 107 bytes. A longer path (a data folder deep down) is reached
// through a descriptor of its folder, /proc/self/fd/N/name, whose length does not depend on it.
class SocketAddress {
 public:
  SocketAddress() = default;
  SocketAddress(const SocketAddress&) = delete;
  SocketAddress& operator=(const SocketAddress&) = delete;
  ~SocketAddress() {
    if (dir_ >= 0) close(dir_);
  }

  bool set(const std::string& path, std::string* error) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::string use = path;
    if (path.size() >= sizeof addr.sun_path) {
      const std::size_t slash = path.rfind('/');
      if (slash != std::string::npos && slash > 0) {
        dir_ = open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dir_ >= 0) use = "/proc/self/fd/" + std::to_string(dir_) + path.substr(slash);
      }
    }
    if (use.size() >= sizeof addr.sun_path) {
      if (error) *error = path + ": path too long for a socket";
      return false;
    }
    std::memcpy(addr.sun_path, use.c_str(), use.size());
    return true;
  }

  sockaddr* get() { return reinterpret_cast<sockaddr*>(&addr); }
  // The address stays good while the folder's descriptor is open.
  void keep() { dir_ = -1; }
  sockaddr_un addr{};

 private:
  int dir_ = -1;
};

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
  return lock_opened(open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600), path, fd, error);
}

LockResult take_data_lock(const std::string& data_dir, int* fd, std::string* error) {
  if (data_dir.empty() || !make_dirs(data_dir)) {
    if (error) *error = data_dir.empty() ? "no data folder" : sys_error(data_dir);
    return LockResult::Failed;
  }
  const std::string path = data_dir + "/" + kDataLockName;
  // Only the lock counts, never the file: one left by a killed run holds no lock.
  int f = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (f < 0 && errno == EROFS) f = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  LockResult r = lock_opened(f, path, fd, error);
  if (r == LockResult::Taken) {
    // What a run before named is no holder's now; a start meanwhile waits for the new name.
    int ignored = ftruncate(*fd, 0);  // fails only read-only, where none can be named anyway
    (void)ignored;
  }
  return r;
}

bool name_hand_over(int lock_fd, const std::string& socket_path, std::string* error) {
  // The line's end marks it whole: a reader between the two calls sees no name, not half of one.
  const std::string line = socket_path + "\n";
  if (ftruncate(lock_fd, 0) != 0 || pwrite(lock_fd, line.data(), line.size(), 0) != ssize_t(line.size())) {
    if (error) *error = sys_error(std::string(kDataLockName));
    return false;
  }
  return true;
}

std::optional<std::string> named_hand_over(const std::string& data_dir) {
  const std::string path = data_dir + "/" + kDataLockName;
  int f = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (f < 0) return std::nullopt;
  struct stat st;
  char buf[4096];
  ssize_t n = -1;
  if (fstat(f, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid()) n = pread(f, buf, sizeof buf, 0);
  close(f);
  if (n <= 0) return std::nullopt;
  std::string text(buf, std::size_t(n));
  std::size_t nl = text.find('\n');
  if (nl == std::string::npos || nl == 0 || text[0] != '/' || text.find('\0') < nl) return std::nullopt;
  return text.substr(0, nl);
}

int listen_hand_over(const std::string& path, std::string* error) {
  SocketAddress addr;
  if (!addr.set(path, error)) return -1;
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    if (error) *error = sys_error("socket");
    return -1;
  }
  unlink(path.c_str());  // left by a run that crashed; the lock says it is ours now
  if (bind(s, addr.get(), sizeof addr.addr) != 0 || listen(s, 8) != 0) {
    if (error) *error = sys_error(path);
    close(s);
    return -1;
  }
  // The listener is known by this address (the toolkit removes the socket by it on close).
  addr.keep();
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
  SocketAddress addr;
  if (!addr.set(path, nullptr)) return false;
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
    if (connect(s, addr.get(), sizeof addr.addr) == 0) {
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
