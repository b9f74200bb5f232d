#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrova {

// Why a write did not reach the disk: plain words for the trader, and the system's own.
struct WriteFault {
  std::string reason;  // "the disk is full"
  std::string detail;  // "No space left on device: /home/u/.local/share/Kestrova/store.journal"
};

// The plain words for a failed write's error number.
std::string write_fault_reason(int err);

// Little room left on the disk: writes still go through, for now.
struct Warning {
  std::string reason;  // "little room left on the disk"
  std::string detail;  // "512 KiB left on the disk of /home/u/.local/share/Kestrova"
  std::uint64_t bytes = 0;  // free bytes left
};

// What a start found damaged in the file, and where the damaged file was copied.
struct Damage {
  std::string reason;  // "the saved data was damaged"
  std::string detail;
  std::string copy;        // empty when no copy could be made
  std::uint64_t bytes = 0;  // what could not be read
  std::uint64_t read_after = 0;  // whole records read back after the first damaged byte
};

// The highest number a record may carry: what the page's numbers hold exactly.
inline constexpr std::uint64_t kMaxSeq = (std::uint64_t(1) << 53) - 1;

struct JournalEntry {
  std::string key;
  std::optional<std::string> value;  // none: the item was removed
  std::uint64_t seq = 0;
};

// One storage write: items set to their text, or removed.
using JournalChange = std::pair<std::string, std::optional<std::string>>;

struct JournalWrite {
  std::uint64_t seq = 0;
  std::vector<JournalChange> changes;
};

// What page storage was asked to hold, kept where a kill cannot take it: page storage reaches
// the disk seconds after a write, this file before the write is answered. It holds the latest
// change of every key, so it can stand in for page storage lost as a whole.
//
// The file is a header and records; a record is its length, its CRC-32 and its body (the
// sequence number, then the changes). A torn tail, left by a kill during a write, is cut off on
// open. Damage elsewhere loses only the damaged bytes: the whole records after it are found and
// read, the damaged file is copied aside, and the file is written anew. Only the latest change
// of each key is kept, in memory and, once the file has grown well past them, on disk.
//
// Not thread-safe: one thread at a time (the journal's own, see JournalWorker).
class Journal {
 public:
  // Below this much free space a warning is given, though writes still go through.
  static constexpr std::uint64_t kLowSpace = 1u << 20;

  explicit Journal(std::string path, std::uint64_t low_space = kLowSpace);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Reads what the file holds and opens it for writing; answers why it cannot be written.
  // What could be read is kept either way; damage() says what could not.
  std::optional<WriteFault> open();
  const std::optional<Damage>& damage() const { return damage_; }

  // The latest change of each key, oldest first.
  std::vector<JournalEntry> entries() const;
  std::uint64_t last_seq() const { return last_seq_; }

  // Writes the records of the writes with one write and one sync before answering: all of
  // them reach the disk, or none. Numbers must lie in 1..kMaxSeq.
  std::optional<WriteFault> append(const std::vector<JournalWrite>& writes);
  std::optional<WriteFault> append(std::uint64_t seq, const std::vector<JournalChange>& changes) {
    return append({JournalWrite{seq, changes}});
  }

  // Whether a write would go through now: the file can be opened, and no write has failed
  // since the last one that went through.
  std::optional<WriteFault> health();
  // Whether the disk is nearly full.
  std::optional<Warning> room() const;

  const std::string& path() const { return path_; }
  std::uint64_t file_size() const { return size_; }

  // Records written and syncs asked of the disk since the start; read from any thread.
  std::uint64_t records_written() const { return records_written_; }
  std::uint64_t syncs() const { return syncs_; }

  // For tests: the clock that stamps a damaged file's copy, and a call made before each sync of
  // appended records.
  void set_clock(std::function<std::time_t()> now) { now_ = std::move(now); }
  void set_sync_hook(std::function<void()> hook) { before_sync_ = std::move(hook); }

 private:
  std::optional<WriteFault> fault(int err) const;
  std::optional<WriteFault> reopen();
  std::optional<WriteFault> rewrite();
  void read(const std::string& data);
  std::string copy_aside(const std::string& data, std::string* why) const;
  void keep(const JournalEntry& e);

  std::string path_;
  std::uint64_t low_space_;
  int fd_ = -1;
  std::uint64_t size_ = 0;  // the end of the whole records
  std::uint64_t live_ = 0;  // what the latest changes take in the file
  std::uint64_t compact_at_ = 0;
  std::uint64_t last_seq_ = 0;
  std::map<std::string, JournalEntry> latest_;
  std::optional<WriteFault> failed_;  // the last write's fault, until a write goes through
  std::optional<Damage> damage_;
  std::function<std::time_t()> now_;
  std::function<void()> before_sync_;
  std::atomic<std::uint64_t> records_written_{0};
  std::atomic<std::uint64_t> syncs_{0};
};

}  // namespace kestrova
