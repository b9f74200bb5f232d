#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

inline constexpr std::size_t kConfigStack = 8u << 20;
inline constexpr const char* kConfigThreadName = "gen-config";  // Linux caps names at 15 bytes

// Runs fn to its end on a new thread with the given stack size and name.
// Answers 0, or the error number when the thread could not be made.
int run_on_thread(std::size_t stack_bytes, const char* name, const std::function<void()>& fn);

struct InstanceNames {
  std::string dir, lock_path, socket_path;
};

// The single-instance lock and socket live in a folder only this user can reach: the
// runtime folder when it is private to the user, else `fallback_dir` (a folder in the
// user's own data folder), made private here.
std::optional<InstanceNames> instance_names(const std::string& app_id,
                                            const std::optional<std::string>& runtime_dir, uid_t uid,
                                            const std::string& fallback_dir, std::string* error);

bool is_private_dir(const std::string& path, uid_t uid);

enum class LockResult { Taken, Held, Failed };
// An exclusive lock on the file, kept on *fd until the process ends (the system drops it
// then, a crash included, so no lock outlives its holder).
LockResult take_instance_lock(const std::string& path, int* fd, std::string* error);

// The data folder's own lock: only its holder writes the folder, whatever runtime folder each
// start was given. Makes the folder when it is missing; a folder that is read-only is locked
// all the same (it may be made writable while both run).
inline constexpr const char* kDataLockName = "instance.lock";
LockResult take_data_lock(const std::string& data_dir, int* fd, std::string* error);
// Puts the holder's hand-over socket into its lock file, in place of whatever a run before left.
bool name_hand_over(int lock_fd, const std::string& socket_path, std::string* error);
// The hand-over socket that the data folder's lock file names; none while the holder has named
// none yet, or when the file is not this user's own.
std::optional<std::string> named_hand_over(const std::string& data_dir);

// A listening socket for hand-overs, replacing a stale one. -1 on failure.
int listen_hand_over(const std::string& path, std::string* error);

// What a second start hands over: its arguments and working directory, as JSON.
std::string hand_over_message(const std::vector<std::string>& args, const std::string& cwd);
// Sends the message to the instance listening at path; false when none takes it.
bool send_hand_over(const std::string& path, const std::string& message, int timeout_ms);

// Turns the given signals into bytes (the signal's number) on a pipe, so that the event
// loop can end the program in order instead of the system ending it at once. Answers the
// pipe's read end, or -1.
int quit_signal_pipe(const std::vector<int>& sigs, std::string* error);
// Gives the signals their default action back: a second one ends a quit that hangs.
void restore_default_signals(const std::vector<int>& sigs);

}  // namespace kestrova
