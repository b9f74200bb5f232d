#pragma once
#include <QByteArray>
#include <QObject>
#include <QPointer>

class QSocketNotifier;

namespace kestrova {

class JournalService;
class MainWindow;

// Test builds only: reads window commands from standard input, one a line.
class TestControl : public QObject {
  Q_OBJECT
 public:
  TestControl(MainWindow* window, JournalService* journal, QObject* parent = nullptr);

 private:
  void readInput();
  void line(const QByteArray& cmd);

  QPointer<MainWindow> window_;
  QPointer<JournalService> journal_;
  QSocketNotifier* input_;
  QByteArray buf_;
};

}  // namespace kestrova
