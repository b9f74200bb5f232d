#pragma once
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace kestrova {

inline constexpr std::size_t kConfigStack = 8u << 20;
inline constexpr const char* kConfigThreadName = "gen-config";  // Linux caps names at 15 bytes

// Runs fn to its end on a new thread with the given stack size and name.
// Answers 0, or the error number when the thread could not be made.
int run_on_thread(std::size_t stack_bytes, const char* name, const std::function<void()>& fn);

struct InstanceNames {
  std::string dir, lock_path, socket_path;
};

// The single-instance lock and socket live in a folder only this user can reach:
// the runtime folder when it is private to the user, else a private folder of our own.
std::optional<InstanceNames> instance_names(const std::string& app_id,
                                            const std::optional<std::string>& runtime_dir, uid_t uid,
                                            const std::string& fallback_root, std::string* error);

bool is_private_dir(const std::string& path, uid_t uid);

}  // namespace kestrova
