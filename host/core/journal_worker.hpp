#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "journal.hpp"

namespace kestrova {

// What a write or a check of the journal comes to.
struct JournalStatus {
  std::optional<WriteFault> fault;
  std::optional<Warning> warning;
};

// Whether a write would go through now, and the free room: the journal reopened if need be.
inline JournalStatus check(Journal& j) {
  auto fault = j.health();
  return {std::move(fault), j.room()};
}

// The journal's disk work on a thread of its own, in the order it was asked for, so that a slow
// or hung disk holds up only the saving. Writes that arrive while a sync runs go to the disk
// together with the next one. Answers are called on the journal's thread.
class JournalWorker {
 public:
  using Answer = std::function<void(const JournalStatus&)>;

  explicit JournalWorker(std::unique_ptr<Journal> journal);
  // Finishes what was asked, however long the disk takes.
  ~JournalWorker();
  JournalWorker(const JournalWorker&) = delete;
  JournalWorker& operator=(const JournalWorker&) = delete;

  // Answered once the write is synced to the disk, or has failed (then none of it is there).
  void put(JournalWrite write, Answer done);
  // The same, the write made on the journal's thread: converting large texts holds up no caller.
  void put(std::function<JournalWrite()> make, Answer done);
  // Answered once the journal has been checked: reopened if need be, the free room read.
  void health(Answer done);
  // Runs on the journal's thread, in turn with the writes; not at all once finish() was called.
  void run(std::function<void(Journal&)> job);

  // Finishes everything asked so far and ends the thread. False when the bound passed first:
  // the thread is then left to itself, and whatever is asked later is answered with a fault.
  bool finish(std::chrono::milliseconds bound);

  // The journal's counters, read from any thread.
  std::uint64_t records_written() const;
  std::uint64_t syncs() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kestrova
