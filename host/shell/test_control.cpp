/*
 * Reads newline-ended commands from standard input while the event loop runs, acts on the main
 * window or a visible file dialog, and writes one compact JSON line per command to standard
 * output. A socket notifier on the input descriptor calls readInput, which gathers bytes in buf_
 * and hands each complete line to line. Every reply echoes the command under "cmd" and adds either
 * results or an "error" key. window_ and journal_ are guarded pointers, so a destroyed window or
 * journal reads as null rather than dangling.
 */
#include "test_control.hpp"

#include <unistd.h>

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QSocketNotifier>
#include <cstdio>

#include "app_page.hpp"
#include "journal_service.hpp"
#include "main_window.hpp"

namespace kestrova {

TestControl::TestControl(MainWindow* window, JournalService* journal, QObject* parent)
    : QObject(parent), window_(window), journal_(journal), input_(new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this)) {
  connect(input_, &QSocketNotifier::activated, this, &TestControl::readInput);
}

void TestControl::readInput() {
  char b[512];
  // At most 512 bytes per call; a command split across reads waits in buf_ until its newline
  // arrives.
  ssize_t got = ::read(STDIN_FILENO, b, sizeof b);
  // End of input (0) or a read error (-1) disables the notifier so it stops firing on a finished
  // descriptor; no later command is read.
  if (got <= 0) {
    input_->setEnabled(false);
    return;
  }
  buf_.append(b, got);
  // Each complete line is cut from the front of buf_ before it runs: "state\nhid" runs "state" and
  // keeps "hid" for the next read. trimmed also drops a trailing "\r".
  for (qsizetype nl; (nl = buf_.indexOf('\n')) >= 0;) {
    QByteArray cmd = buf_.left(nl).trimmed();
    buf_.remove(0, nl + 1);
    line(cmd);
  }
}

void TestControl::line(const QByteArray& cmd) {
  QJsonObject out{{"cmd", QString::fromUtf8(cmd)}};
  // Checked before any command because "state" dereferences window_.
  if (!window_) {
    out["error"] = "no window";
  } else if (cmd == "minimize") {
    window_->showMinimized();
  } else if (cmd == "hide") {
    window_->hide();
  } else if (cmd == "close") {
    window_->close();
  } else if (cmd == "dialog-state" || cmd.startsWith("dialog-accept ") || cmd == "dialog-cancel") {
    QFileDialog* dlg = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) dlg = d;
    out["open"] = dlg != nullptr;
    if (dlg && cmd == "dialog-state") {
      out["file"] = dlg->selectedFiles().value(0);
      out["filters"] = QJsonArray::fromStringList(dlg->nameFilters());
    } else if (dlg && cmd == "dialog-cancel") {
      dlg->reject();
    } else if (dlg) {
      // 14 is the length of "dialog-accept ", so "dialog-accept /tmp/a.png" yields the path
      // "/tmp/a.png".
      QFileInfo target(QString::fromUtf8(cmd.mid(14)));
      dlg->setDirectory(target.absolutePath());
      // selectFile leaves a focused name field alone, so type the name in as a user would.
      if (auto* edit = dlg->findChild<QLineEdit*>("fileNameEdit")) edit->setText(target.fileName());
      else dlg->selectFile(target.fileName());
      QMetaObject::invokeMethod(dlg, "accept");
    }
  } else if (cmd == "journal-stats") {
    // Without a journal the reply carries only "cmd".
    const QJsonObject stats = journal_ ? journal_->stats() : QJsonObject{};
    // Stats keys are copied over out, so a stats key named "cmd" would replace the echo.
    for (auto it = stats.begin(); it != stats.end(); ++it) out[it.key()] = it.value();
  } else if (cmd == "state") {
    out["visible"] = window_->isVisible();
    out["minimized"] = bool(window_->windowState() & Qt::WindowMinimized);
    out["active"] = window_->isActiveWindow();
    out["title"] = window_->windowTitle();
    out["width"] = window_->width();
    out["height"] = window_->height();
    out["minWidth"] = window_->minimumWidth();
    out["minHeight"] = window_->minimumHeight();
    out["url"] = window_->page()->url().toString();
  } else {
    out["error"] = "unknown command";
  }
  // Flushed after every reply so a reader on a pipe sees it at once, not when the buffer fills.
  std::fprintf(stdout, "%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
  std::fflush(stdout);
}

}  // namespace kestrova
