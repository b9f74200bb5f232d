#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrova {

// Why the data folder takes no writes: plain words for the trader, and the system's own.
struct WriteFault {
  std::string reason;  // "the disk is full"
  std::string detail;  // "No space left on device: /home/u/.local/share/Kestrova/store.journal"
};

// The plain words for a failed write's error number.
std::string write_fault_reason(int err);

struct JournalEntry {
  std::string key;
  std::optional<std::string> value;  // none: the item was removed
  std::uint64_t seq = 0;
};

// One storage write: items set to their text, or removed.
using JournalChange = std::pair<std::string, std::optional<std::string>>;

// What page storage was last asked to hold, kept where a kill cannot take it: page storage
// reaches the disk seconds after a write, this file before the write is answered. Each write
// carries the page's sequence number; page storage keeps the last one it was given beside its
// items, so at start whatever it holds with a number past its own is what it lacks.
//
// The file is a header and records; a record is its length, its CRC-32 and its body (the
// sequence number, then the changes). A torn or damaged tail, left by a kill during a write,
// is cut off on open. Only the latest change of each key is kept, in memory and, once the file
// has grown well past them, on disk.
class Journal {
 public:
  // Below this much free space the disk counts as full, though a small write may still fit.
  static constexpr std::uint64_t kLowSpace = 1u << 20;

  explicit Journal(std::string path, std::uint64_t low_space = kLowSpace);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Reads what the file holds and opens it for writing; answers why it cannot be written.
  // What could be read is kept either way.
  std::optional<WriteFault> open();

  // The latest change of each key newer than seq, oldest first.
  std::vector<JournalEntry> after(std::uint64_t seq) const;
  std::uint64_t last_seq() const { return last_seq_; }

  // Forgets the changes at or before seq (page storage holds them on disk) and rewrites the
  // file without them.
  std::optional<WriteFault> trim(std::uint64_t seq);

  // Writes one storage write as one record and syncs it to the disk before answering.
  std::optional<WriteFault> append(std::uint64_t seq, const std::vector<JournalChange>& changes);

  // Whether a write would go through now: the file writable and the disk not full.
  std::optional<WriteFault> health();

  const std::string& path() const { return path_; }
  std::uint64_t file_size() const { return size_; }

  // Records written and syncs asked of the disk since the start; read from any thread.
  std::uint64_t records_written() const { return records_written_; }
  std::uint64_t syncs() const { return syncs_; }

 private:
  std::optional<WriteFault> fault(int err) const;
  std::optional<WriteFault> reopen();
  std::optional<WriteFault> space() const;
  std::optional<WriteFault> rewrite();
  void keep(const JournalEntry& e);

  std::string path_;
  std::uint64_t low_space_;
  int fd_ = -1;
  std::uint64_t size_ = 0;      // the end of the whole records
  std::uint64_t live_ = 0;      // what the latest changes take in the file
  std::uint64_t compact_at_ = 0;
  std::uint64_t last_seq_ = 0;
  std::map<std::string, JournalEntry> latest_;
  std::atomic<std::uint64_t> records_written_{0};
  std::atomic<std::uint64_t> syncs_{0};
};

}  // namespace kestrova
