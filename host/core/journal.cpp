#include "journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "digest.hpp"

namespace kestrova {

namespace {

constexpr std::string_view kHeader = "KESTROVA JOURNAL 1\n";
constexpr std::uint32_t kMaxBody = 64u << 20;
constexpr std::uint64_t kCompactStep = 1u << 20;
constexpr std::uint8_t kSet = 1, kRemove = 2;

void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
}
void put64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
}

struct Reader {
  std::string_view s;
  std::size_t at = 0;
  bool take(std::size_t n) { return s.size() - at >= n; }
  std::uint64_t num(int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= std::uint64_t(std::uint8_t(s[at + i])) << (8 * i);
    at += bytes;
    return v;
  }
};

std::string encode(std::uint64_t seq, const std::vector<JournalChange>& changes) {
  std::string body;
  put64(body, seq);
  put32(body, std::uint32_t(changes.size()));
  for (const auto& [key, value] : changes) {
    body.push_back(char(value ? kSet : kRemove));
    put32(body, std::uint32_t(key.size()));
    body += key;
    if (value) {
      put32(body, std::uint32_t(value->size()));
      body += *value;
    }
  }
  std::string rec;
  put32(rec, std::uint32_t(body.size()));
  put32(rec, crc32(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
  return rec + body;
}

// The changes of one record's body; nothing when it does not parse.
std::optional<std::vector<JournalEntry>> decode(std::string_view body) {
  Reader r{body};
  if (!r.take(12)) return std::nullopt;
  std::uint64_t seq = r.num(8);
  std::uint32_t n = std::uint32_t(r.num(4));
  std::vector<JournalEntry> out;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (!r.take(5)) return std::nullopt;
    std::uint8_t kind = std::uint8_t(body[r.at++]);
    std::size_t klen = r.num(4);
    if ((kind != kSet && kind != kRemove) || !r.take(klen)) return std::nullopt;
    JournalEntry e{std::string(body.substr(r.at, klen)), std::nullopt, seq};
    r.at += klen;
    if (kind == kSet) {
      if (!r.take(4)) return std::nullopt;
      std::size_t vlen = r.num(4);
      if (!r.take(vlen)) return std::nullopt;
      e.value = std::string(body.substr(r.at, vlen));
      r.at += vlen;
    }
    out.push_back(std::move(e));
  }
  if (r.at != body.size()) return std::nullopt;
  return out;
}

std::uint64_t entry_size(const JournalEntry& e) {
  return 8 + 12 + 5 + e.key.size() + (e.value ? 4 + e.value->size() : 0);
}

bool write_all(int fd, std::string_view data, std::uint64_t at) {
  while (!data.empty()) {
    ssize_t n = pwrite(fd, data.data(), data.size(), off_t(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    data.remove_prefix(std::size_t(n));
    at += std::uint64_t(n);
  }
  return true;
}

std::string folder_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A new or renamed file's name is on the disk only once its folder is synced.
void sync_folder(const std::string& path) {
  int d = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return;
  (void)fsync(d);
  close(d);
}

}  // namespace

std::string write_fault_reason(int err) {
  switch (err) {
    case ENOSPC: return "the disk is full";
    case EDQUOT: return "the disk quota is used up";
    case EROFS: return "the data folder is read-only";
    case EACCES:
    case EPERM: return "the data folder may not be written";
    case ENOENT:
    case ENOTDIR: return "the data folder is missing";
    case EIO: return "the disk reported an error";
    default: return "writing to the data folder failed";
  }
}

Journal::Journal(std::string path, std::uint64_t low_space) : path_(std::move(path)), low_space_(low_space) {}

Journal::~Journal() {
  if (fd_ >= 0) close(fd_);
}

std::optional<WriteFault> Journal::fault(int err) const {
  return WriteFault{write_fault_reason(err), std::string(std::strerror(err)) + ": " + path_};
}

std::optional<WriteFault> Journal::open() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  latest_.clear();
  size_ = live_ = last_seq_ = 0;
  compact_at_ = kCompactStep;

  std::string data;
  int r = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (r >= 0) {
    char buf[65536];
    for (;;) {
      ssize_t n = read(r, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      data.append(buf, std::size_t(n));
    }
    close(r);
  }
  if (data.size() >= kHeader.size() && std::string_view(data).substr(0, kHeader.size()) == kHeader) {
    std::size_t at = kHeader.size();
    for (;;) {
      Reader h{data, at};
      if (!h.take(8)) break;
      std::uint32_t len = std::uint32_t(h.num(4));
      std::uint32_t crc = std::uint32_t(h.num(4));
      if (len > kMaxBody || !h.take(len)) break;
      std::string_view body = std::string_view(data).substr(h.at, len);
      if (crc32(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()) != crc) break;
      auto entries = decode(body);
      if (!entries) break;
      for (const auto& e : *entries) keep(e);
      at = h.at + len;
    }
    size_ = at;
  }
  return reopen();
}

void Journal::keep(const JournalEntry& e) {
  auto it = latest_.find(e.key);
  if (it != latest_.end()) live_ -= entry_size(it->second);
  latest_[e.key] = e;
  live_ += entry_size(e);
  last_seq_ = std::max(last_seq_, e.seq);
}

std::optional<WriteFault> Journal::reopen() {
  struct stat before;
  bool existed = lstat(path_.c_str(), &before) == 0;
  int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fault(errno);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return fault(EINVAL);
  }
  if (size_ == 0) {
    // New, empty or not a journal at all: it starts afresh.
    ++syncs_;
    if (ftruncate(fd, 0) != 0 || !write_all(fd, kHeader, 0) || fdatasync(fd) != 0) {
      int err = errno;
      close(fd);
      return fault(err);
    }
    size_ = kHeader.size();
    if (!existed) sync_folder(path_);
  } else if (std::uint64_t(st.st_size) != size_ && ftruncate(fd, off_t(size_)) != 0) {
    // The torn tail must go, or records written after it would never be read back.
    int err = errno;
    close(fd);
    return fault(err);
  }
  fd_ = fd;
  return std::nullopt;
}

std::vector<JournalEntry> Journal::after(std::uint64_t seq) const {
  std::vector<JournalEntry> out;
  for (const auto& [key, e] : latest_)
    if (e.seq > seq) out.push_back(e);
  std::stable_sort(out.begin(), out.end(), [](const JournalEntry& a, const JournalEntry& b) { return a.seq < b.seq; });
  return out;
}

std::optional<WriteFault> Journal::trim(std::uint64_t seq) {
  bool dropped = false;
  for (auto it = latest_.begin(); it != latest_.end();) {
    if (it->second.seq <= seq) {
      live_ -= entry_size(it->second);
      it = latest_.erase(it);
      dropped = true;
    } else {
      ++it;
    }
  }
  if (!dropped && size_ <= kHeader.size() + live_) return std::nullopt;
  return rewrite();
}

std::optional<WriteFault> Journal::rewrite() {
  const std::string tmp = path_ + ".new";
  int t = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (t < 0) return fault(errno);
  std::string out(kHeader);
  for (const auto& e : after(0)) out += encode(e.seq, {{e.key, e.value}});
  ++syncs_;
  if (!write_all(t, out, 0) || fsync(t) != 0) {
    int err = errno;
    close(t);
    unlink(tmp.c_str());
    return fault(err);
  }
  close(t);
  if (rename(tmp.c_str(), path_.c_str()) != 0) {
    int err = errno;
    unlink(tmp.c_str());
    return fault(err);
  }
  sync_folder(path_);
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  size_ = out.size();
  // The next write opens the new file.
  return reopen();
}

std::optional<WriteFault> Journal::append(std::uint64_t seq, const std::vector<JournalChange>& changes) {
  if (fd_ < 0)
    if (auto f = reopen()) return f;
  const std::string rec = encode(seq, changes);
  ++records_written_;
  ++syncs_;
  if (!write_all(fd_, rec, size_) || fdatasync(fd_) != 0) {
    int err = errno;
    // Whatever part of the record got there is cut off again, so the next one follows whole records.
    if (ftruncate(fd_, off_t(size_)) != 0) {
      close(fd_);
      fd_ = -1;
    }
    return fault(err);
  }
  size_ += rec.size();
  for (const auto& [key, value] : changes) keep({key, value, seq});
  last_seq_ = std::max(last_seq_, seq);
  if (size_ >= compact_at_ && size_ > 2 * (kHeader.size() + live_)) {
    // A failed rewrite leaves the file as it was; it is tried again once the file has grown on.
    if (rewrite()) compact_at_ = size_ + kCompactStep;
  }
  return space();
}

std::optional<WriteFault> Journal::health() {
  if (fd_ < 0)
    if (auto f = reopen()) return f;
  return space();
}

std::optional<WriteFault> Journal::space() const {
  if (!low_space_) return std::nullopt;
  struct statvfs vfs;
  const std::string dir = folder_of(path_);
  if (statvfs(dir.c_str(), &vfs) != 0) return std::nullopt;
  const std::uint64_t free = std::uint64_t(vfs.f_bavail) * vfs.f_frsize;
  if (free >= low_space_) return std::nullopt;
  return WriteFault{"the disk is full", "only " + std::to_string(free / 1024) + " KiB left on the disk of " + dir};
}

}  // namespace kestrova
