/*
 * Keeps the journal file, encoding each storage write as a record of length, CRC-32 and body.
 * Batches are appended with one pwrite and one sync, and open replays the file into latest_, the
 * newest change per key. Opening reads the whole file and cuts a torn tail. It skips damaged
 * stretches by trying each following offset until a well-formed, checksummed record starts. It
 * copies a damaged file aside and rewrites it from latest_. Appends track size_ and live_; once
 * the file is past compact_at_ and over twice the live bytes, it is rewritten through a temporary
 * file and a rename.
 */
#include "journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "digest.hpp"

namespace kestrova {

namespace {

// Without this header a file is still scanned for records, but nothing in it is treated as a torn
// tail.
constexpr std::string_view kHeader = "KESTROVA JOURNAL 1\n";
// Bodies over 64 MiB are never taken as records, which bounds what a damaged length field can
// claim.
constexpr std::uint32_t kMaxBody = 64u << 20;
// Compaction is first weighed at 1 MiB; after a failed rewrite, again 1 MiB further on.
constexpr std::uint64_t kCompactStep = 1u << 20;
constexpr std::uint8_t kSet = 1, kRemove = 2;

// Numbers are little-endian: put32 of 0x01020304 pushes 04 03 02 01.
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
}
void put64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
}

struct Reader {
  std::string_view s;
  std::size_t at = 0;
  // Written as size minus position so a large n cannot overflow at + n; num itself reads
  // unchecked, so callers check take or a known length first.
  bool take(std::size_t n) { return s.size() - at >= n; }
  std::uint64_t num(int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= std::uint64_t(std::uint8_t(s[at + i])) << (8 * i);
    at += bytes;
    return v;
  }
};

// A set of key "a" to "bc" gives a body of 8 seq + 4 count + 1 kind + 4 + 1 key + 4 + 2 value = 24
// bytes, and a 32-byte record.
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

// Whether a record's body is laid out as one: a number in range and changes that fill it
// exactly. Cheap and allocation-free: it sifts the candidates of a scan past damage.
bool well_formed(std::string_view body) {
  Reader r{body};
  if (!r.take(12)) return false;
  const std::uint64_t seq = r.num(8);
  // Zero is rejected, which also keeps a run of zero bytes from parsing as an empty record.
  if (seq == 0 || seq > kMaxSeq) return false;
  const std::uint32_t n = std::uint32_t(r.num(4));
  for (std::uint32_t i = 0; i < n; ++i) {
    if (!r.take(5)) return false;
    const std::uint8_t kind = std::uint8_t(body[r.at++]);
    const std::size_t klen = r.num(4);
    if ((kind != kSet && kind != kRemove) || !r.take(klen)) return false;
    r.at += klen;
    if (kind == kSet) {
      if (!r.take(4)) return false;
      const std::size_t vlen = r.num(4);
      if (!r.take(vlen)) return false;
      r.at += vlen;
    }
  }
  // Leftover bytes after the last change make the body malformed, so the length must match
  // exactly.
  return r.at == body.size();
}

// The changes of a well-formed body.
std::vector<JournalEntry> decode(std::string_view body) {
  Reader r{body};
  const std::uint64_t seq = r.num(8);
  const std::uint32_t n = std::uint32_t(r.num(4));
  std::vector<JournalEntry> out;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t kind = std::uint8_t(body[r.at++]);
    const std::size_t klen = r.num(4);
    JournalEntry e{std::string(body.substr(r.at, klen)), std::nullopt, seq};
    r.at += klen;
    if (kind == kSet) {
      const std::size_t vlen = r.num(4);
      e.value = std::string(body.substr(r.at, vlen));
      r.at += vlen;
    }
    out.push_back(std::move(e));
  }
  return out;
}

constexpr std::size_t kHead = 8;  // a record's length and CRC-32

// The size of the whole record at `at`, or 0 when none starts there.
std::size_t whole_record(std::string_view d, std::size_t at) {
  // The 8-byte head plus the 12-byte minimum body must fit; checks run cheapest first, the CRC
  // last.
  if (d.size() - at < kHead + 12) return 0;
  Reader h{d, at};
  const std::uint32_t len = std::uint32_t(h.num(4));
  const std::uint32_t crc = std::uint32_t(h.num(4));
  // The last test is the cut-short case, written without adding to at so it cannot overflow.
  if (len < 12 || len > kMaxBody || len > d.size() - at - kHead) return 0;
  const std::string_view body = d.substr(at + kHead, len);
  if (!well_formed(body)) return 0;
  if (crc32(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()) != crc) return 0;
  return kHead + len;
}

// What a kill during a write leaves at the end: a record cut short of its length, or, after a
// power cut, zeros where its bytes were to go.
bool torn(std::string_view d, std::size_t at) {
  // A plausible length running past the end is a record cut short; otherwise only zeros to the end
  // count as torn, and anything else is damage.
  if (d.size() - at < kHead) return true;
  const std::uint32_t len = std::uint32_t(Reader{d, at}.num(4));
  if (len <= kMaxBody && len > d.size() - at - kHead) return true;
  return d.find_first_not_of('\0', at) == std::string_view::npos;
}

std::uint64_t entry_size(const JournalEntry& e) {
  // A change's share as if in a record of its own: 8 head, 12 seq and count, 5 kind and key
  // length, the key, and 4 plus the value for a set. Key "a" set to "bc" costs 32, as in the
  // record above.
  return 8 + 12 + 5 + e.key.size() + (e.value ? 4 + e.value->size() : 0);
}

// pwrite at explicit offsets leaves the file position alone; a zero-byte write is reported as
// ENOSPC, so errno is set on every false return.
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
  // A bare name gives "." and "/x" gives "/".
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
  // All state is reset first, so open can be called again to reload the file from scratch.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  latest_.clear();
  size_ = live_ = last_seq_ = 0;
  compact_at_ = kCompactStep;
  failed_.reset();
  damage_.reset();

  std::string data;
  int r = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (r >= 0) {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(r, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      data.append(buf, std::size_t(n));
    }
    close(r);
  }
  // Nothing yet, or a header cut short as the file was made: it starts afresh.
  if (data.size() > kHeader.size() || std::string_view(kHeader).substr(0, data.size()) != data) read(data);
  // A rewrite that succeeds has already reopened the file and answers nothing; if it fails, reopen
  // is tried on the damaged file as it is.
  if (damage_ && !damage_->copy.empty() && !rewrite()) return std::nullopt;
  return reopen();
}

void Journal::read(const std::string& data) {
  const std::string_view d(data);
  const bool ours = d.substr(0, kHeader.size()) == kHeader;
  constexpr std::size_t none = std::string_view::npos;
  // Scanning starts after the header only when the header is there; first_bad, bad, places and
  // after feed the damage report.
  std::size_t at = ours ? kHeader.size() : 0, first_bad = none, places = 0;
  std::uint64_t bad = 0, after = 0;
  std::size_t end = d.size();
  while (at < d.size()) {
    if (std::size_t n = whole_record(d, at)) {
      for (const auto& e : decode(d.substr(at + kHead, n - kHead))) keep(e);
      if (first_bad != none) ++after;
      at += n;
      continue;
    }
    // From a bad offset every later one is tried until a whole record starts, so damage costs only
    // the bytes before that record.
    std::size_t next = at + 1;
    while (next < d.size() && !whole_record(d, next)) ++next;
    // Bad bytes running to the end that look torn are dropped as a tail and not reported.
    if (next == d.size() && ours && torn(d, at)) {
      end = at;
      break;
    }
    if (first_bad == none) first_bad = at;
    bad += next - at;
    ++places;
    at = next;
  }
  // size_ is where appends resume: the file's end, or the start of the torn tail, which reopen
  // truncates.
  size_ = end;
  if (!bad) return;

  std::string why;
  Damage dmg{"the saved data was damaged", "", copy_aside(data, &why), bad, after};
  std::string& t = dmg.detail;
  if (ours) {
    t = std::to_string(bad) + " bytes" + (places > 1 ? " in " + std::to_string(places) + " places" : "") + " from byte " +
        std::to_string(first_bad) + " of " + path_ + " could not be read";
  } else {
    t = path_ + " does not begin as a journal: " + std::to_string(bad) + " of its " + std::to_string(d.size()) +
        " bytes could not be read";
  }
  t += "; " + std::to_string(after) + (after == 1 ? " whole record" : " whole records") + " after the damage read back";
  if (!dmg.copy.empty()) t += "; the damaged file was copied to " + dmg.copy;
  else t += "; no copy of it could be made (" + why + "), so it is left as it was";
  damage_ = std::move(dmg);
}

// Beside the journal, under a name no earlier copy has.
std::string Journal::copy_aside(const std::string& data, std::string* why) const {
  // The stamp is UTC to the second; more copies in the same second get -2, -3 and on, up to -999.
  const std::time_t now = now_ ? now_() : std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  const std::string base = path_ + ".damaged-" + stamp;
  for (int k = 1; k < 1000; ++k) {
    const std::string name = k == 1 ? base : base + "-" + std::to_string(k);
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      *why = std::strerror(errno);
      return "";
    }
    const bool good = write_all(fd, data, 0) && fsync(fd) == 0;
    // Saved before close, which may change errno.
    const int err = errno;
    close(fd);
    if (!good) {
      unlink(name.c_str());
      *why = std::strerror(err);
      return "";
    }
    sync_folder(name);
    return name;
  }
  *why = "too many copies already";
  return "";
}

// The replaced entry's size comes off before the new one's is added, so live_ stays the sum over
// latest_; removals are kept as entries and count too.
void Journal::keep(const JournalEntry& e) {
  auto it = latest_.find(e.key);
  if (it != latest_.end()) live_ -= entry_size(it->second);
  latest_[e.key] = e;
  live_ += entry_size(e);
  last_seq_ = std::max(last_seq_, e.seq);
}

std::optional<WriteFault> Journal::reopen() {
  struct stat before;
  // Whether the name already existed decides if the folder must be synced after the header is
  // written.
  bool existed = lstat(path_.c_str(), &before) == 0;
  int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fault(errno);
  struct stat st;
  // A folder or device at the path is refused as EINVAL; O_NOFOLLOW has already refused a link.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return fault(EINVAL);
  }
  if (size_ == 0) {
    // New, or nothing but the start of a header.
    ++syncs_;
    // Truncated first, since the file may hold part of a header.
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

// stable_sort keeps key order among equal seqs, which occur when one write changed several keys.
std::vector<JournalEntry> Journal::entries() const {
  std::vector<JournalEntry> out;
  for (const auto& [key, e] : latest_) out.push_back(e);
  std::stable_sort(out.begin(), out.end(), [](const JournalEntry& a, const JournalEntry& b) { return a.seq < b.seq; });
  return out;
}

std::optional<WriteFault> Journal::rewrite() {
  // Each latest change becomes a record of its own under its seq, written and synced under .new
  // and renamed over the journal.
  const std::string tmp = path_ + ".new";
  int t = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (t < 0) return fault(errno);
  std::string out(kHeader);
  for (const auto& e : entries()) out += encode(e.seq, {{e.key, e.value}});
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
  // Set before reopen, which would otherwise truncate the new file back to the old size.
  size_ = out.size();
  // The next write opens the new file.
  return reopen();
}

std::optional<WriteFault> Journal::append(const std::vector<JournalWrite>& writes) {
  if (writes.empty()) return std::nullopt;
  // A number out of range writes nothing and leaves failed_ as it was.
  for (const auto& w : writes)
    if (w.seq == 0 || w.seq > kMaxSeq)
      return WriteFault{"writing to the data folder failed", "sequence number out of range: " + std::to_string(w.seq)};
  if (fd_ < 0)
    if (auto f = reopen()) return failed_ = f;
  std::string recs;
  for (const auto& w : writes) recs += encode(w.seq, w.changes);
  bool good = write_all(fd_, recs, size_);
  if (good) {
    if (before_sync_) before_sync_();
    ++syncs_;
    good = fdatasync(fd_) == 0;
  }
  if (!good) {
    int err = errno;
    // Whatever part of the records got there is cut off again, so the next ones follow whole records.
    if (ftruncate(fd_, off_t(size_)) != 0) {
      close(fd_);
      fd_ = -1;
    }
    return failed_ = fault(err);
  }
  // Memory changes only after the sync, so latest_ holds no change that failed to reach the disk.
  failed_.reset();
  size_ += recs.size();
  records_written_ += writes.size();
  for (const auto& w : writes)
    for (const auto& [key, value] : w.changes) keep({key, value, w.seq});
  // A 1.2 MiB file with 100 KiB of live changes passes both tests; one with 700 KiB live does not,
  // being under twice that.
  if (size_ >= compact_at_ && size_ > 2 * (kHeader.size() + live_)) {
    // A failed rewrite leaves the file as it was; it is tried again once the file has grown on.
    if (rewrite()) compact_at_ = size_ + kCompactStep;
  }
  return std::nullopt;
}

std::optional<WriteFault> Journal::health() {
  // A descriptor dropped after a failed truncation is reopened here, which cuts the file back.
  if (fd_ < 0)
    if (auto f = reopen()) return f;
  return failed_;
}

std::optional<Warning> Journal::room() const {
  // A low_space of 0 turns the check off; a failed statvfs gives no warning either.
  if (!low_space_) return std::nullopt;
  struct statvfs vfs;
  const std::string dir = folder_of(path_);
  if (statvfs(dir.c_str(), &vfs) != 0) return std::nullopt;
  // Blocks free to unprivileged users times the fragment size: 256 blocks of 4096 bytes give 1
  // MiB, reported as 1024 KiB.
  const std::uint64_t free = std::uint64_t(vfs.f_bavail) * vfs.f_frsize;
  if (free >= low_space_) return std::nullopt;
  return Warning{"little room left on the disk", std::to_string(free / 1024) + " KiB left on the disk of " + dir, free};
}

}  // namespace kestrova
