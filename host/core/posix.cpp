#include "posix.hpp"

#include <pthread.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace kestrova {
namespace {

void* trampoline(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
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
                                            const std::string& fallback_root, std::string* error) {
  std::string dir;
  if (runtime_dir && !runtime_dir->empty() && (*runtime_dir)[0] == '/' && is_private_dir(*runtime_dir, uid)) {
    dir = *runtime_dir;
  } else {
    dir = fallback_root + "/kestrova-" + std::to_string(uid);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      if (error) *error = dir + ": " + std::strerror(errno);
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

}  // namespace kestrova
