#pragma once
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <functional>

namespace kestrova {

// Opens the journal of the kept storage area in the user's data folder, once, at start, before
// any window exists; a folder that takes no writes, or damage found in the file, is reported on
// the error output. From then on the journal's disk work runs on a thread of its own.
void open_journal(const QString& data_dir);

// The page's calls "journal.open", "journal.put" and "journal.health". Answers false at once,
// with the reason, for a call it cannot serve; otherwise `answer` gets the result later, on
// the window's thread, once the journal's thread has done the work.
bool journal_call(const QString& command, const QJsonObject& args, std::function<void(const QJsonValue&)> answer,
                  QString* error);

// At the program's end, after the windows: finishes the writes asked for, within a bound.
void close_journal();

// For the test build: records written and syncs since the start, and the longest time the
// window's thread spent in a journal call since the last reading, in all and on the processor.
QJsonObject journal_stats();

}  // namespace kestrova
