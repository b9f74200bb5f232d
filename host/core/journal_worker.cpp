/*
 * Runs a journal on one worker thread that is fed by a queue under a mutex. put, health and run
 * push items and wake the thread, and loop takes the whole queue at once, sends each run of
 * consecutive writes to the journal in one append and runs jobs between them in queue order.
 * finish sets stopping, lets the loop drain what is left, then joins the thread, or detaches it
 * once the bound has passed. The State is shared by the worker object and the thread.
 */
#include "journal_worker.hpp"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kestrova {

struct JournalWorker::State {
  // A write item has write and done set. A job item has only job, and health answers through its
  // job.
  struct Item {
    std::function<JournalWrite()> write;  // none: a job
    Answer done;
    std::function<void(Journal&)> job;
  };

  std::unique_ptr<Journal> journal;
  std::mutex m;
  std::condition_variable wake, ended;
  std::deque<Item> queue;
  bool stopping = false, stopped = false;
  std::thread thread;

  void loop();
};

void JournalWorker::State::loop() {
  std::unique_lock lock(m);
  for (;;) {
    // Stopping with items still queued keeps the loop going, so everything asked before finish is
    // still done; only an empty queue ends it.
    wake.wait(lock, [&] { return !queue.empty() || stopping; });
    if (queue.empty()) break;
    // Everything asked while the last batch was on the disk goes in this one.
    std::deque<Item> batch;
    batch.swap(queue);
    lock.unlock();
    for (std::size_t i = 0; i < batch.size();) {
      if (!batch[i].write) {
        batch[i++].job(*journal);
        continue;
      }
      std::size_t end = i;
      std::vector<JournalWrite> group;
      while (end < batch.size() && batch[end].write) group.push_back(batch[end++].write());
      // The group gets one append, and every item in it gets the same status. A batch of write,
      // write, job, write becomes an append of two, the job, then an append of one.
      JournalStatus st{journal->append(group), journal->room()};
      for (; i < end; ++i) batch[i].done(st);
    }
    lock.lock();
  }
  stopped = true;
  ended.notify_all();
}

JournalWorker::JournalWorker(std::unique_ptr<Journal> journal) : state_(std::make_shared<State>()) {
  state_->journal = std::move(journal);
  // The thread keeps the state alive should it be left to itself at the end.
  state_->thread = std::thread([s = state_] {
    pthread_setname_np(pthread_self(), "kestrova-disk");
    s->loop();
  });
}

JournalWorker::~JournalWorker() {
  // A bound of a year makes the wait practically unlimited; after an earlier finish the thread is
  // no longer joinable and nothing is done.
  if (state_->thread.joinable()) finish(std::chrono::hours(24 * 365));
}

namespace {
const JournalStatus kClosed{WriteFault{"the program is closing", "the journal was already closed"}, std::nullopt};
}  // namespace

void JournalWorker::put(JournalWrite write, Answer done) {
  put([w = std::move(write)] { return w; }, std::move(done));
}

void JournalWorker::put(std::function<JournalWrite()> make, Answer done) {
  std::unique_lock lock(state_->m);
  if (state_->stopping) {
    lock.unlock();
    // The refusal is answered on the caller's thread, after the lock is released.
    return done(kClosed);
  }
  state_->queue.push_back({std::move(make), std::move(done), nullptr});
  state_->wake.notify_one();
}

void JournalWorker::health(Answer done) {
  std::unique_lock lock(state_->m);
  if (state_->stopping) {
    lock.unlock();
    return done(kClosed);
  }
  state_->queue.push_back({nullptr, nullptr, [done = std::move(done)](Journal& j) { done(check(j)); }});
  state_->wake.notify_one();
}

void JournalWorker::run(std::function<void(Journal&)> job) {
  std::lock_guard lock(state_->m);
  // A job that arrives after stopping is dropped without being called.
  if (state_->stopping) return;
  state_->queue.push_back({nullptr, nullptr, std::move(job)});
  state_->wake.notify_one();
}

bool JournalWorker::finish(std::chrono::milliseconds bound) {
  std::unique_lock lock(state_->m);
  state_->stopping = true;
  state_->wake.notify_one();
  // The predicate makes a second finish return true at once.
  const bool done = state_->ended.wait_for(lock, bound, [&] { return state_->stopped; });
  lock.unlock();
  if (state_->thread.joinable()) {
    if (done) state_->thread.join();
    else state_->thread.detach();
  }
  return done;
}

std::uint64_t JournalWorker::records_written() const { return state_->journal->records_written(); }
std::uint64_t JournalWorker::syncs() const { return state_->journal->syncs(); }

}  // namespace kestrova
