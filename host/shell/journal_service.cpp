#include "journal_service.hpp"

#include <QDir>
#include <QJsonArray>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

#include "journal.hpp"

namespace kestrova {

namespace {

std::unique_ptr<Journal> g_journal;
bool g_trimmed = false;
std::atomic<std::int64_t> g_window_max_ns{0};
std::string g_reported;  // the fault last put on the error output

constexpr qsizetype kMaxKeys = 64;
constexpr qsizetype kMaxKey = 256;

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Each change of state once on the error output, the first at start.
QJsonValue reported(const std::optional<WriteFault>& f) {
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
  if (!f) return QJsonValue::Null;
  return QJsonObject{{"reason", qs(f->reason)}, {"detail", qs(f->detail)}};
}

bool read_seq(const QJsonObject& a, std::uint64_t* out) {
  const QJsonValue v = a.value("seq");
  if (!v.isDouble()) return false;
  const double d = v.toDouble();
  if (!(d >= 0 && d <= 9007199254740991.0) || d != std::floor(d)) return false;
  *out = std::uint64_t(d);
  return true;
}

// Only the kept area's items: the journal restores nothing else.
bool kept_key(const QString& k) { return k.startsWith("cs_") && k.size() <= kMaxKey; }

}  // namespace

void open_journal(const QString& data_dir) {
  QDir().mkpath(data_dir);
  g_journal = std::make_unique<Journal>(QDir(data_dir).filePath("store.journal").toStdString());
  auto f = g_journal->open();
  if (!f) f = g_journal->health();
  reported(f);
}

namespace {
bool serve(const QString& command, const QJsonObject& a, QJsonValue* result, QString* error);
}  // namespace

bool journal_call(const QString& command, const QJsonObject& a, QJsonValue* result, QString* error) {
  const auto t0 = std::chrono::steady_clock::now();
  const bool good = serve(command, a, result, error);
  const std::int64_t took = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
  for (std::int64_t was = g_window_max_ns; took > was && !g_window_max_ns.compare_exchange_weak(was, took);) {
  }
  return good;
}

QJsonObject journal_stats() {
  return QJsonObject{{"records", double(g_journal ? g_journal->records_written() : 0)},
                     {"syncs", double(g_journal ? g_journal->syncs() : 0)},
                     {"windowMaxMs", double(g_window_max_ns.exchange(0)) / 1e6}};
}

namespace {

bool serve(const QString& command, const QJsonObject& a, QJsonValue* result, QString* error) {
  if (!g_journal) {
    *error = "no journal";
    return false;
  }
  Journal& j = *g_journal;
  if (command == "journal.open") {
    std::uint64_t held = 0;
    if (!read_seq(a, &held)) {
      *error = "journal.open needs the sequence number page storage holds";
      return false;
    }
    // Only the first page of the run reads storage as the disk had it; a page loaded again
    // later reads what the engine holds in memory, which may not be on the disk yet.
    std::optional<WriteFault> f;
    if (!g_trimmed) {
      g_trimmed = true;
      f = j.trim(held);
    }
    if (!f) f = j.health();
    QJsonArray entries;
    for (const auto& e : j.after(held))
      entries.append(QJsonObject{{"key", qs(e.key)},
                                 {"value", e.value ? QJsonValue(qs(*e.value)) : QJsonValue(QJsonValue::Null)},
                                 {"seq", double(e.seq)}});
    *result = QJsonObject{{"entries", entries}, {"seq", double(j.last_seq())}, {"fault", reported(f)}};
    return true;
  }
  if (command == "journal.put") {
    std::uint64_t seq = 0;
    const QJsonObject set = a.value("set").toObject();
    const QJsonArray removed = a.value("remove").toArray();
    if (!read_seq(a, &seq) || set.size() + removed.size() > kMaxKeys) {
      *error = "journal.put needs a sequence number and at most 64 changes";
      return false;
    }
    std::vector<JournalChange> changes;
    for (auto it = set.begin(); it != set.end(); ++it) {
      if (!kept_key(it.key()) || !it.value().isString()) {
        *error = "journal.put keeps texts of the kept area only";
        return false;
      }
      changes.emplace_back(it.key().toStdString(), it.value().toString().toStdString());
    }
    for (const auto& k : removed) {
      if (!kept_key(k.toString())) {
        *error = "journal.put keeps texts of the kept area only";
        return false;
      }
      changes.emplace_back(k.toString().toStdString(), std::nullopt);
    }
    *result = QJsonObject{{"fault", reported(j.append(seq, changes))}};
    return true;
  }
  if (command == "journal.health") {
    *result = QJsonObject{{"fault", reported(j.health())}};
    return true;
  }
  *error = "unknown call: " + command;
  return false;
}

}  // namespace

}  // namespace kestrova
