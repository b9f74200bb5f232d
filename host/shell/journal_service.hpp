#pragma once
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace kestrova {

// Opens the journal of the kept storage area in the user's data folder, once, at start; a
// folder that takes no writes is reported on the error output.
void open_journal(const QString& data_dir);

// The page's calls "journal.open", "journal.put" and "journal.health". Answers false, with
// the reason, for a call it cannot serve.
bool journal_call(const QString& command, const QJsonObject& args, QJsonValue* result, QString* error);

// For the test build: records written and syncs since the start, and the longest time the
// window's thread spent in a journal call since the last reading.
QJsonObject journal_stats();

}  // namespace kestrova
