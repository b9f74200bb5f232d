/*
 * Runs the page's journal calls: serve checks each call's arguments on the calling thread, then
 * hands the work to a JournalWorker, which runs it on the journal's own thread. Answers come back
 * through Shared::post, queued onto the service's thread. Shared is held by both sides through
 * shared_ptr, so it outlives whichever side ends first. Shared::report writes each change of fault
 * state to the error output. call wraps serve to record the longest wall and CPU time a call has
 * taken, and stats hands those maxima out and clears them.
 */
#include "journal_service.hpp"

#include <time.h>

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QMetaObject>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

#include "journal_worker.hpp"
#include "host_contract.hpp"

namespace kestrova {

namespace {

// A single put may carry at most this many changes, counting the keys set and the keys removed
// together.
constexpr qsizetype kMaxKeys = contract::kJournalBatch;
constexpr qsizetype kMaxKey = 256;
constexpr std::chrono::seconds kQuitBound{10};

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Takes the fault and the damage; for a Warning, the non-template overload below wins on an equal
// match, so it also sends the bytes.
template <class T>
QJsonValue json(const std::optional<T>& r) {
  if (!r) return QJsonValue::Null;
  return QJsonObject{{"reason", qs(r->reason)}, {"detail", qs(r->detail)}};
}

// The bytes too: the status line shows the room left without reading it out of the words.
QJsonValue json(const std::optional<Warning>& w) {
  if (!w) return QJsonValue::Null;
  return QJsonObject{{"reason", qs(w->reason)}, {"detail", qs(w->detail)}, {"bytes", double(w->bytes)}};
}

}  // namespace

struct JournalService::Shared {
  // Where answers go to reach the service's thread; none once the program is ending.
  std::mutex post_mutex;
  QObject* service = nullptr;

  std::mutex report_mutex;
  std::string reported;  // the fault last put on the error output
  bool warned = false;

  void report(const JournalStatus& st);
  void post(std::function<void(const QJsonValue&)> answer, QJsonObject result);
};

// Each change of state once on the error output, the first at start.
void JournalService::Shared::report(const JournalStatus& st) {
  std::lock_guard lock(report_mutex);
  const auto& f = st.fault;
  // Empty when there is no fault. A healthy start therefore prints nothing, and a fault followed
  // by recovery prints the fault once and then "saved again" once.
  const std::string now = f ? f->reason + " (" + f->detail + ")" : "";
  if (now != reported) {
    if (f)
      std::fprintf(stderr,
                   "kestrova: cannot save its data: %s; scanning and alerts go on, but what is found now may be "
                   "lost or alerted again after a restart\n",
                   now.c_str());
    else
      std::fprintf(stderr, "kestrova: its data is saved again\n");
    reported = now;
  }
  if (st.warning && !warned) std::fprintf(stderr, "kestrova: little room left on the disk: %s\n", st.warning->detail.c_str());
  // Tracks only whether the latest status had a warning, so a warning that clears and comes back
  // is printed again.
  warned = bool(st.warning);
}

// From the journal's thread to the service's.
void JournalService::Shared::post(std::function<void(const QJsonValue&)> answer, QJsonObject result) {
  std::lock_guard lock(post_mutex);
  // Holding post_mutex while posting makes the destructor's clearing of service wait until the
  // post is queued. Once service is null, answers are dropped.
  if (service)
    QMetaObject::invokeMethod(
        service, [answer = std::move(answer), result = std::move(result)] { answer(result); }, Qt::QueuedConnection);
}

namespace {

QJsonObject status_json(const JournalStatus& st) { return QJsonObject{{"fault", json(st.fault)}, {"warning", json(st.warning)}}; }

// The page's answer to a write or a check, once the journal's thread has it.
JournalWorker::Answer answering(std::shared_ptr<JournalService::Shared> shared, std::function<void(const QJsonValue&)> answer) {
  // mutable so the answer can be moved into post rather than copied.
  return [shared = std::move(shared), answer = std::move(answer)](const JournalStatus& st) mutable {
    shared->report(st);
    shared->post(std::move(answer), status_json(st));
  };
}

// A number the page can hold exactly.
bool read_seq(const QJsonObject& a, std::uint64_t* out) {
  const QJsonValue v = a.value("seq");
  if (!v.isDouble()) return false;
  const double d = v.toDouble();
  // Written as a negated test so that NaN is refused too. For example, 3.0 passes, while 2.5, -1
  // and anything above kMaxSeq are refused.
  if (!(d >= 0 && d <= double(kMaxSeq)) || d != std::floor(d)) return false;
  *out = std::uint64_t(d);
  return true;
}

// Only the kept area's items: the journal restores nothing else.
bool kept_key(const QString& k) { return k.startsWith(QLatin1String(contract::kKeptPrefix)) && k.size() <= kMaxKey; }

}  // namespace

bool JournalService::serve(const QString& command, const QJsonObject& a, std::function<void(const QJsonValue&)> answer,
                           QString* error) {
  if (!worker_) {
    *error = "no journal";
    return false;
  }
  if (command == QLatin1String(contract::kJournalOpen)) {
    std::uint64_t held = 0;
    if (!read_seq(a, &held)) {
      *error = QString("%1 needs the sequence number page storage holds").arg(contract::kJournalOpen);
      return false;
    }
    // All of it: the page decides what to put back.
    worker_->run([shared = shared_, damage = damage_, answer = std::move(answer)](Journal& j) mutable {
      const JournalStatus st = check(j);
      shared->report(st);
      QJsonArray entries;
      for (const auto& e : j.entries())
        entries.append(QJsonObject{{"key", qs(e.key)},
                                   {"value", e.value ? QJsonValue(qs(*e.value)) : QJsonValue(QJsonValue::Null)},
                                   {"seq", double(e.seq)}});
      QJsonObject r = status_json(st);
      r["entries"] = entries;
      r["seq"] = double(j.last_seq());
      r["damage"] = json(damage);
      shared->post(std::move(answer), std::move(r));
    });
    return true;
  }
  if (command == QLatin1String(contract::kJournalPut)) {
    std::uint64_t seq = 0;
    const QJsonObject set = a.value("set").toObject();
    const QJsonArray removed = a.value("remove").toArray();
    // A seq of 0 is refused even though read_seq accepts it.
    if (!read_seq(a, &seq) || seq == 0 || set.size() + removed.size() > kMaxKeys) {
      *error = QString("%1 needs a sequence number and at most %2 changes").arg(contract::kJournalPut).arg(kMaxKeys);
      return false;
    }
    for (auto it = set.begin(); it != set.end(); ++it)
      if (!kept_key(it.key()) || !it.value().isString()) {
        *error = QString("%1 keeps texts of the kept area only").arg(contract::kJournalPut);
        return false;
      }
    for (const auto& k : removed)
      if (!kept_key(k.toString())) {
        *error = QString("%1 keeps texts of the kept area only").arg(contract::kJournalPut);
        return false;
      }
    // The texts, a ledger among them, are converted on the journal's thread.
    auto make = [seq, set, removed] {
      JournalWrite w{seq, {}};
      for (auto it = set.begin(); it != set.end(); ++it)
        w.changes.emplace_back(it.key().toStdString(), it.value().toString().toStdString());
      for (const auto& k : removed) w.changes.emplace_back(k.toString().toStdString(), std::nullopt);
      return w;
    };
    worker_->put(std::move(make), answering(shared_, std::move(answer)));
    return true;
  }
  if (command == QLatin1String(contract::kJournalHealth)) {
    worker_->health(answering(shared_, std::move(answer)));
    return true;
  }
  *error = "unknown call: " + command;
  return false;
}

JournalService::JournalService(const QString& data_dir, QObject* parent)
    : QObject(parent), shared_(std::make_shared<Shared>()) {
  // A failed open is recorded as a fault rather than thrown, and the worker is still created, so
  // the calls keep answering with that fault.
  QDir().mkpath(data_dir);
  auto j = std::make_unique<Journal>(QDir(data_dir).filePath("store.journal").toStdString());
  JournalStatus st;
  st.fault = j->open();
  st.warning = j->room();
  if (j->damage()) {
    damage_ = j->damage();
    std::fprintf(stderr, "kestrova: the saved data was damaged: %s\n", damage_->detail.c_str());
  }
  shared_->report(st);
  // Set only after the first report, so from here on answers can be posted to this object.
  shared_->service = this;
  worker_ = std::make_unique<JournalWorker>(std::move(j));
}

namespace {

// CPU time used by this thread alone, in nanoseconds, so time spent waiting on the mutex or the
// disk is not counted.
std::int64_t thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

bool JournalService::call(const QString& command, const QJsonObject& a, std::function<void(const QJsonValue&)> answer,
                          QString* error) {
  const auto t0 = std::chrono::steady_clock::now();
  const std::int64_t cpu0 = thread_cpu_ns();
  const bool good = serve(command, a, std::move(answer), error);
  // Each maximum covers the calls since the last stats call.
  window_max_cpu_ns_ = std::max(window_max_cpu_ns_, thread_cpu_ns() - cpu0);
  window_max_ns_ = std::max(
      window_max_ns_, std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
  return good;
}

JournalService::~JournalService() {
  {
    // Cleared before the wait, so answers the worker finishes during shutdown are not posted to an
    // object that is being destroyed.
    std::lock_guard lock(shared_->post_mutex);
    shared_->service = nullptr;
  }
  if (!worker_) return;
  // A frozen disk must not keep the program from ending.
  if (!worker_->finish(kQuitBound))
    std::fprintf(stderr, "kestrova: the disk has not taken the last saves after %lld s; closing without them\n",
                 static_cast<long long>(kQuitBound.count()));
  worker_.reset();
}

QJsonObject JournalService::stats() {
  // std::exchange reads each maximum and resets it to zero. The value is converted to
  // milliseconds, so 2,500,000 ns becomes 2.5.
  return QJsonObject{{"records", double(worker_ ? worker_->records_written() : 0)},
                     {"syncs", double(worker_ ? worker_->syncs() : 0)},
                     {"windowMaxMs", double(std::exchange(window_max_ns_, 0)) / 1e6},
                     {"windowMaxCpuMs", double(std::exchange(window_max_cpu_ns_, 0)) / 1e6}};
}

}  // namespace kestrova
