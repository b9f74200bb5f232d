#pragma once
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "journal.hpp"

namespace kestrova {

class JournalWorker;

// The journal of the kept storage area in the user's data folder, as the page calls it. Made
// once, at start, before any window exists: a folder that takes no writes, or damage found in
// the file, is reported on the error output. From then on the journal's disk work runs on a
// thread of its own; answers come back on the thread that made the service.
class JournalService : public QObject {
  Q_OBJECT
 public:
  explicit JournalService(const QString& data_dir, QObject* parent = nullptr);
  // Finishes the writes asked for, within a bound: call it after the windows are gone.
  ~JournalService() override;

  // The page's calls "journal.open", "journal.put" and "journal.health". Answers false at once,
  // with the reason, for a call it cannot serve; otherwise `answer` gets the result later, on
  // the service's thread, once the journal's thread has done the work.
  bool call(const QString& command, const QJsonObject& args, std::function<void(const QJsonValue&)> answer,
            QString* error);

  // For the test build: records written and syncs since the start, and the longest time the
  // window's thread spent in a journal call since the last reading, in all and on the processor.
  QJsonObject stats();

  // What the journal's thread shares with this one; it may outlive the service when the disk
  // holds that thread past the bound at the end.
  struct Shared;

 private:
  bool serve(const QString& command, const QJsonObject& args, std::function<void(const QJsonValue&)> answer,
             QString* error);

  std::shared_ptr<Shared> shared_;
  std::unique_ptr<JournalWorker> worker_;
  std::optional<Damage> damage_;  // found at start
  std::int64_t window_max_ns_ = 0;      // wall time
  std::int64_t window_max_cpu_ns_ = 0;  // of it, on the processor: load stretches the other
};

}  // namespace kestrova
