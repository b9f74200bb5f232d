#pragma once
#include <QString>
#include <QWidget>

#include "manifest.hpp"
#include "media.hpp"

class QWebEngineProfile;
class QWebEngineView;

namespace kestrova {

class AppPage;

// The manifest's window: one web view on its own page, nothing else in the frame.
class MainWindow : public QWidget {
  Q_OBJECT
 public:
  MainWindow(const WindowConfig& cfg, const Image& icon, QWebEngineProfile* profile);
  QWebEngineView* view() const { return view_; }
  AppPage* page() const { return page_; }
  QString label;

 private:
  QWebEngineView* view_;
  AppPage* page_;
};

}  // namespace kestrova
