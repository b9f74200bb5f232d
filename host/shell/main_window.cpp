/*
 * Builds the manifest's window from its config (title, size, minimum size, icon), then a
 * margin-free layout holding one web view whose page is an AppPage on the given profile, loaded
 * last.
 */
#include "main_window.hpp"

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QVBoxLayout>
#include <QWebEngineView>

#include "app_page.hpp"

namespace kestrova {

MainWindow::MainWindow(const WindowConfig& cfg, const Image& icon, QWebEngineProfile* profile)
    : label(QString::fromStdString(cfg.label)) {
  setWindowTitle(QString::fromStdString(cfg.title));
  resize(cfg.width, cfg.height);
  setMinimumSize(cfg.min_width, cfg.min_height);
  // The image only points at the icon's RGBA bytes, four per pixel; copy() gives the pixmap its
  // own data.
  QImage img(icon.rgba.data(), icon.width, icon.height, icon.width * 4, QImage::Format_RGBA8888);
  setWindowIcon(QIcon(QPixmap::fromImage(img.copy())));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new QWebEngineView(this);
  page_ = new AppPage(profile, cfg.page, view_);
  view_->setPage(page_);
  layout->addWidget(view_);
  page_->loadOwnPage();
}

}  // namespace kestrova
