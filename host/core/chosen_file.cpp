#include "chosen_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace kestrova {
namespace {

std::string sys_error(const std::string& what, int err) { return what + ": " + std::strerror(err); }

// A name no one else is using in the folder; O_EXCL makes sure of it.
std::string part_name() {
  static std::atomic<unsigned> seq{0};
  std::uint64_t r = 0;
  if (getrandom(&r, sizeof r, GRND_NONBLOCK) != sizeof r) r = (std::uint64_t(getpid()) << 32) ^ seq.load();
  char buf[48];
  std::snprintf(buf, sizeof buf, ".kestrova-%016llx-%u.part", static_cast<unsigned long long>(r), seq++);
  return buf;
}

}  // namespace

std::optional<ChosenFile> ChosenFile::open(const std::string& path, std::string* error) {
  const auto slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (slash == std::string::npos || name.empty() || name == "." || name == "..") {
    if (error) *error = path + ": not a file in a folder";
    return std::nullopt;
  }
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  // The folder as the user saw it in the dialog, links and all; from here on it is this one.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    if (error) *error = sys_error(folder, errno);
    return std::nullopt;
  }
  return ChosenFile(dir, path, name);
}

ChosenFile::ChosenFile(int dir, std::string path, std::string name)
    : dir_(dir), path_(std::move(path)), name_(std::move(name)) {}

ChosenFile::ChosenFile(ChosenFile&& other) noexcept
    : dir_(std::exchange(other.dir_, -1)), path_(std::move(other.path_)), name_(std::move(other.name_)) {}

ChosenFile& ChosenFile::operator=(ChosenFile&& other) noexcept {
  if (this != &other) {
    if (dir_ >= 0) close(dir_);
    dir_ = std::exchange(other.dir_, -1);
    path_ = std::move(other.path_);
    name_ = std::move(other.name_);
  }
  return *this;
}

ChosenFile::~ChosenFile() {
  if (dir_ >= 0) close(dir_);
}

std::optional<std::string> ChosenFile::write(const std::uint8_t* data, std::size_t size) const {
  std::string part;
  int f = -1;
  for (int attempt = 0; f < 0 && attempt < 16; ++attempt) {
    part = part_name();
    f = openat(dir_, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (f < 0 && errno != EEXIST) return sys_error(path_, errno);
  }
  if (f < 0) return path_ + ": no free name for the new file";

  int err = 0;
  for (std::size_t done = 0; !err && done < size;) {
    ssize_t n = ::write(f, data + done, size - done);
    if (n > 0) done += std::size_t(n);
    else if (n < 0 && errno == EINTR) continue;
    else err = n < 0 ? errno : EIO;
  }
  // On disk before it takes the chosen name: a crash leaves the old file, not a short new one.
  if (!err && fsync(f) != 0) err = errno;
  if (close(f) != 0 && !err) err = errno;
  if (!err && renameat(dir_, part.c_str(), dir_, name_.c_str()) != 0) err = errno;
  if (err) {
    unlinkat(dir_, part.c_str(), 0);
    return err == EISDIR ? path_ + " is a folder" : sys_error(path_, err);
  }
  // The rename itself lasts once the folder is on disk.
  fsync(dir_);
  return std::nullopt;
}

}  // namespace kestrova
