#include "journal_service.hpp"

#include <time.h>

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QMetaObject>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>

#include "journal.hpp"
#include "journal_worker.hpp"
#include "host_contract.hpp"

namespace kestrova {

namespace {

constexpr qsizetype kMaxKeys = contract::kJournalBatch;
constexpr qsizetype kMaxKey = 256;
constexpr std::chrono::seconds kQuitBound{10};

std::unique_ptr<JournalWorker> g_worker;
std::optional<Damage> g_damage;  // found at start
std::atomic<std::int64_t> g_window_max_ns{0};      // wall time
std::atomic<std::int64_t> g_window_max_cpu_ns{0};  // of it, on the processor: load stretches the other

// Where answers go to reach the window's thread; none once the program is ending.
std::mutex g_post_mutex;
QObject* g_window_side = nullptr;

std::mutex g_report_mutex;
std::string g_reported;  // the fault last put on the error output
bool g_warned = false;

QString qs(const std::string& s) { return QString::fromStdString(s); }

template <class T>
QJsonValue json(const std::optional<T>& r) {
  if (!r) return QJsonValue::Null;
  return QJsonObject{{"reason", qs(r->reason)}, {"detail", qs(r->detail)}};
}

// Each change of state once on the error output, the first at start.
void report(const JournalStatus& st) {
  std::lock_guard lock(g_report_mutex);
  const auto& f = st.fault;
  const std::string now = f ? f->reason + " (" + f->detail + ")" : "";
  if (now != g_reported) {
    if (f)
      std::fprintf(stderr,
                   "kestrova: cannot save its data: %s; scanning and alerts go on, but what is found now may be "
                   "lost or alerted again after a restart\n",
                   now.c_str());
    else
      std::fprintf(stderr, "kestrova: its data is saved again\n");
    g_reported = now;
  }
  if (st.warning && !g_warned) std::fprintf(stderr, "kestrova: little room left on the disk: %s\n", st.warning->detail.c_str());
  g_warned = bool(st.warning);
}

QJsonObject status_json(const JournalStatus& st) { return QJsonObject{{"fault", json(st.fault)}, {"warning", json(st.warning)}}; }

// From the journal's thread to the window's.
void post(std::function<void(const QJsonValue&)> answer, QJsonObject result) {
  std::lock_guard lock(g_post_mutex);
  if (g_window_side)
    QMetaObject::invokeMethod(
        g_window_side, [answer = std::move(answer), result = std::move(result)] { answer(result); }, Qt::QueuedConnection);
}

// The page's answer to a write or a check, once the journal's thread has it.
JournalWorker::Answer answering(std::function<void(const QJsonValue&)> answer) {
  return [answer = std::move(answer)](const JournalStatus& st) mutable {
    report(st);
    post(std::move(answer), status_json(st));
  };
}

// A number the page can hold exactly.
bool read_seq(const QJsonObject& a, std::uint64_t* out) {
  const QJsonValue v = a.value("seq");
  if (!v.isDouble()) return false;
  const double d = v.toDouble();
  if (!(d >= 0 && d <= double(kMaxSeq)) || d != std::floor(d)) return false;
  *out = std::uint64_t(d);
  return true;
}

// Only the kept area's items: the journal restores nothing else.
bool kept_key(const QString& k) { return k.startsWith(QLatin1String(contract::kKeptPrefix)) && k.size() <= kMaxKey; }

bool serve(const QString& command, const QJsonObject& a, std::function<void(const QJsonValue&)> answer, QString* error) {
  if (!g_worker) {
    *error = "no journal";
    return false;
  }
  if (command == "journal.open") {
    std::uint64_t held = 0;
    if (!read_seq(a, &held)) {
      *error = "journal.open needs the sequence number page storage holds";
      return false;
    }
    // All of it: the page decides what to put back.
    g_worker->run([answer = std::move(answer)](Journal& j) mutable {
      const JournalStatus st = check(j);
      report(st);
      QJsonArray entries;
      for (const auto& e : j.entries())
        entries.append(QJsonObject{{"key", qs(e.key)},
                                   {"value", e.value ? QJsonValue(qs(*e.value)) : QJsonValue(QJsonValue::Null)},
                                   {"seq", double(e.seq)}});
      QJsonObject r = status_json(st);
      r["entries"] = entries;
      r["seq"] = double(j.last_seq());
      r["damage"] = json(g_damage);
      post(std::move(answer), std::move(r));
    });
    return true;
  }
  if (command == "journal.put") {
    std::uint64_t seq = 0;
    const QJsonObject set = a.value("set").toObject();
    const QJsonArray removed = a.value("remove").toArray();
    if (!read_seq(a, &seq) || seq == 0 || set.size() + removed.size() > kMaxKeys) {
      *error = "journal.put needs a sequence number and at most 64 changes";
      return false;
    }
    for (auto it = set.begin(); it != set.end(); ++it)
      if (!kept_key(it.key()) || !it.value().isString()) {
        *error = "journal.put keeps texts of the kept area only";
        return false;
      }
    for (const auto& k : removed)
      if (!kept_key(k.toString())) {
        *error = "journal.put keeps texts of the kept area only";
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
    g_worker->put(std::move(make), answering(std::move(answer)));
    return true;
  }
  if (command == "journal.health") {
    g_worker->health(answering(std::move(answer)));
    return true;
  }
  *error = "unknown call: " + command;
  return false;
}

}  // namespace

void open_journal(const QString& data_dir) {
  QDir().mkpath(data_dir);
  auto j = std::make_unique<Journal>(QDir(data_dir).filePath("store.journal").toStdString());
  JournalStatus st;
  st.fault = j->open();
  st.warning = j->room();
  if (j->damage()) {
    g_damage = j->damage();
    std::fprintf(stderr, "kestrova: the saved data was damaged: %s\n", g_damage->detail.c_str());
  }
  report(st);
  {
    std::lock_guard lock(g_post_mutex);
    g_window_side = QCoreApplication::instance();
  }
  g_worker = std::make_unique<JournalWorker>(std::move(j));
}

namespace {

std::int64_t thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void raise_to(std::atomic<std::int64_t>& max, std::int64_t v) {
  for (std::int64_t was = max; v > was && !max.compare_exchange_weak(was, v);) {
  }
}

}  // namespace

bool journal_call(const QString& command, const QJsonObject& a, std::function<void(const QJsonValue&)> answer,
                  QString* error) {
  const auto t0 = std::chrono::steady_clock::now();
  const std::int64_t cpu0 = thread_cpu_ns();
  const bool good = serve(command, a, std::move(answer), error);
  raise_to(g_window_max_cpu_ns, thread_cpu_ns() - cpu0);
  raise_to(g_window_max_ns,
           std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
  return good;
}

void close_journal() {
  {
    std::lock_guard lock(g_post_mutex);
    g_window_side = nullptr;
  }
  if (!g_worker) return;
  // A frozen disk must not keep the program from ending.
  if (!g_worker->finish(kQuitBound))
    std::fprintf(stderr, "kestrova: the disk has not taken the last saves after %lld s; closing without them\n",
                 static_cast<long long>(kQuitBound.count()));
  g_worker.reset();
}

QJsonObject journal_stats() {
  return QJsonObject{{"records", double(g_worker ? g_worker->records_written() : 0)},
                     {"syncs", double(g_worker ? g_worker->syncs() : 0)},
                     {"windowMaxMs", double(g_window_max_ns.exchange(0)) / 1e6},
                     {"windowMaxCpuMs", double(g_window_max_cpu_ns.exchange(0)) / 1e6}};
}

}  // namespace kestrova
