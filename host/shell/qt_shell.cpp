#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QIcon>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineView>
#include <cstdio>
#include <stdexcept>

#include "posix.hpp"
#include "qt_parts.hpp"
#include "shell.hpp"

namespace kestrova {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

constexpr qint64 kHandOverLimit = 64 * 1024;

QtMessageHandler g_default_handler = nullptr;

// A fatal toolkit error (no display, no platform plugin) is the shell failing to run.
void on_qt_message(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
  if (type == QtFatalMsg) {
    std::fprintf(stderr, "error while running Kestrova: %s\n", msg.toLocal8Bit().constData());
    std::fflush(stderr);
    std::_Exit(kExitFatal);
  }
  if (g_default_handler) g_default_handler(type, ctx, msg);
}

}  // namespace

// ---- assets ------------------------------------------------------------------------------

AssetHandler::AssetHandler(const AppContext& ctx, QObject* parent) : QWebEngineUrlSchemeHandler(parent), ctx_(ctx) {}

void AssetHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (job->requestMethod() != "GET" || url.host() != kAppHost) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const std::string key = url.path().toStdString();
  auto bytes = ctx_.assets.get(key);
  if (!bytes) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  QByteArray body(reinterpret_cast<const char*>(bytes->data()), qsizetype(bytes->size()));
  if (is_page_key(key)) {
    auto it = ctx_.assets.page_hashes.find(key);
    std::vector<std::string> own = it == ctx_.assets.page_hashes.end() ? std::vector<std::string>{} : it->second;
    std::string policy = served_policy(ctx_.config.csp, ctx_.assets.script_hashes, own);
    std::string html = inject_policy(std::string_view(body.constData(), std::size_t(body.size())), policy);
    body = QByteArray::fromStdString(html);
  }
  auto* buf = new QBuffer(job);
  buf->setData(body);
  job->reply(QByteArray(content_type(key).data(), qsizetype(content_type(key).size())), buf);
}

// ---- page and window ---------------------------------------------------------------------

AppPage::AppPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
  // The pages reach notifications, clipboard and files only through the host's checked calls.
  connect(this, &QWebEnginePage::featurePermissionRequested, this,
          [this](const QUrl& origin, Feature f) { setFeaturePermission(origin, f, PermissionDeniedByUser); });
}

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) {
  if (url.scheme() == kAppScheme && url.host() == kAppHost) return true;
  // Frames may start blank; nothing else leaves the application's scheme (dropped files included).
  return !isMainFrame && (url.toString() == "about:blank" || url.toString() == "about:srcdoc");
}

QWebEnginePage* AppPage::createWindow(WebWindowType) { return nullptr; }

MainWindow::MainWindow(const WindowConfig& cfg, const Image& icon, QWebEngineProfile* profile)
    : label(qs(cfg.label)) {
  setWindowTitle(qs(cfg.title));
  resize(cfg.width, cfg.height);
  setMinimumSize(cfg.min_width, cfg.min_height);
  QImage img(icon.rgba.data(), icon.width, icon.height, icon.width * 4, QImage::Format_RGBA8888);
  setWindowIcon(QIcon(QPixmap::fromImage(img.copy())));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new QWebEngineView(this);
  page_ = new AppPage(profile, view_);
  view_->setPage(page_);
  layout->addWidget(view_);
  page_->load(QUrl(qs(app_url(cfg.page))));
}

// ---- single instance ---------------------------------------------------------------------

InstanceGuard::InstanceGuard(std::function<void(const QStringList&, const QString&)> onSecond)
    : onSecond_(std::move(onSecond)) {}

bool InstanceGuard::acquire() {
  const char* rt = std::getenv("XDG_RUNTIME_DIR");
  std::string err;
  auto names = instance_names(kAppIdentifier, rt ? std::optional<std::string>(rt) : std::nullopt, getuid(),
                              QDir::tempPath().toStdString(), &err);
  if (!names) {
    std::fprintf(stderr, "kestrova: no single-instance guard: %s\n", err.c_str());
    return true;
  }
  socketPath_ = qs(names->socket_path);
  lock_ = std::make_unique<QLockFile>(qs(names->lock_path));
  lock_->setStaleLockTime(0);  // a lock outlives its holder only after a crash; the PID check finds that
  if (lock_->tryLock(0)) {
    ours_ = true;
    return true;
  }
  QLocalSocket sock;
  sock.connectToServer(socketPath_);
  if (!sock.waitForConnected(2000)) return true;  // the first instance has no window yet
  QJsonArray args;
  for (const QString& a : QCoreApplication::arguments()) args.append(a);
  if (args.isEmpty()) args.append(QString());
  QJsonObject msg{{"cwd", QDir::currentPath()}, {"args", args}};
  sock.write(QJsonDocument(msg).toJson(QJsonDocument::Compact));
  sock.flush();
  sock.waitForBytesWritten(2000);
  sock.disconnectFromServer();
  if (sock.state() != QLocalSocket::UnconnectedState) sock.waitForDisconnected(2000);
  return false;
}

void InstanceGuard::listen() {
  if (!ours_) return;
  QLocalServer::removeServer(socketPath_);  // a stale socket of a crashed run
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_.listen(socketPath_)) {
    std::fprintf(stderr, "kestrova: hand-over socket: %s\n", server_.errorString().toLocal8Bit().constData());
    return;
  }
  connect(&server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* s = server_.nextPendingConnection()) {
      auto* data = new QByteArray;
      connect(s, &QLocalSocket::readyRead, s, [s, data] {
        data->append(s->readAll());
        if (data->size() > kHandOverLimit) s->abort();
      });
      connect(s, &QLocalSocket::disconnected, this, [this, s, data] {
        data->append(s->readAll());
        QJsonObject msg = QJsonDocument::fromJson(*data).object();
        QStringList args;
        for (const auto& a : msg.value("args").toArray()) args << a.toString();
        delete data;
        s->deleteLater();
        onSecond_(args, msg.value("cwd").toString());
      });
    }
  });
}

// ---- the application ---------------------------------------------------------------------

namespace {

class QtWindowHandle : public ShellWindow {
 public:
  explicit QtWindowHandle(MainWindow* w) : w_(w) {}
  bool unminimize() override {
    if (!w_) return false;
    w_->setWindowState(w_->windowState() & ~Qt::WindowMinimized);
    return true;
  }
  bool show() override {
    if (!w_) return false;
    w_->show();
    return true;
  }
  bool set_focus() override {
    if (!w_) return false;
    w_->raise();
    w_->activateWindow();
    return true;
  }

 private:
  QPointer<MainWindow> w_;
};

class QtAppHandle : public AppHandle {
 public:
  std::vector<MainWindow*> windows;
  ShellWindow* window(std::string_view label) override {
    for (MainWindow* w : windows)
      if (w->label.toStdString() == label) {
        handle_ = std::make_unique<QtWindowHandle>(w);
        return handle_.get();
      }
    return nullptr;
  }

 private:
  std::unique_ptr<QtWindowHandle> handle_;
};

class QtShell : public Shell {
 public:
  QtShell(int& argc, char** argv, std::vector<ServiceRegistration> services, AppContext ctx)
      : ctx_(std::move(ctx)) {
    SecondInstanceFn onSecond = nullptr;
    for (const auto& s : services)
      if (s.service == Service::SingleInstance) onSecond = s.on_second_instance;

    g_default_handler = qInstallMessageHandler(on_qt_message);
    QWebEngineUrlScheme scheme(kAppScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled |
                    QWebEngineUrlScheme::LocalAccessAllowed);
    QWebEngineUrlScheme::registerScheme(scheme);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QCoreApplication::setApplicationName(qs(ctx_.config.product_name));
    QCoreApplication::setApplicationVersion(kVersionText);

    app_ = std::make_unique<QApplication>(argc, argv);
    guard_ = std::make_unique<InstanceGuard>([this, onSecond](const QStringList& args, const QString& cwd) {
      if (!onSecond) return;
      std::vector<std::string> a;
      for (const auto& s : args) a.push_back(s.toStdString());
      onSecond(handle_, a, cwd.toStdString());
    });
    if (!guard_->acquire()) {
      std::fflush(stdout);
      std::_Exit(0);
    }
    app_->setQuitOnLastWindowClosed(true);

    // A named profile keeps page storage on disk; the default one is off the record.
    QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (data.isEmpty()) throw std::runtime_error("no per-user data folder");
    profile_ = new QWebEngineProfile("kestrova", app_.get());
    profile_->setPersistentStoragePath(data + "/webview");
    profile_->setCachePath(cache + "/webview");
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    profile_->installUrlSchemeHandler(kAppScheme, new AssetHandler(ctx_, profile_));
    auto* s = profile_->settings();
    s->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);

    for (const WindowConfig& wc : ctx_.config.windows) {
      auto* w = new MainWindow(wc, ctx_.default_icon, profile_);
      w->setAttribute(Qt::WA_DeleteOnClose);
      auto* channel = new QWebChannel(w->page());
      channel->registerObject("host", new HostBridge(ctx_, w, channel));
      w->page()->setWebChannel(channel);
      handle_.windows.push_back(w);
      QObject::connect(w, &QObject::destroyed, [this, w] { std::erase(handle_.windows, w); });
      windows_.push_back(w);
    }
    guard_->listen();
    if (test_build() && !windows_.empty()) control_ = new TestControl(windows_.front(), app_.get());
    for (MainWindow* w : windows_) w->show();
  }

  int run() override { return app_->exec(); }

 private:
  AppContext ctx_;
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<InstanceGuard> guard_;
  QWebEngineProfile* profile_ = nullptr;
  std::vector<MainWindow*> windows_;
  QtAppHandle handle_;
  TestControl* control_ = nullptr;
};

}  // namespace

std::unique_ptr<Shell> build_shell(int& argc, char** argv, std::vector<ServiceRegistration> services,
                                   AppContext context) {
  return std::make_unique<QtShell>(argc, argv, std::move(services), std::move(context));
}

// ---- test control ------------------------------------------------------------------------

TestControl::TestControl(MainWindow* window, QObject* parent) : QObject(parent), window_(window) {
  auto* n = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
  connect(n, &QSocketNotifier::activated, this, [this, n] {
    char b[512];
    ssize_t got = ::read(STDIN_FILENO, b, sizeof b);
    if (got <= 0) {
      n->setEnabled(false);
      return;
    }
    buf_.append(b, got);
    for (qsizetype nl; (nl = buf_.indexOf('\n')) >= 0;) {
      QByteArray cmd = buf_.left(nl).trimmed();
      buf_.remove(0, nl + 1);
      line(cmd);
    }
  });
}

void TestControl::line(const QByteArray& cmd) {
  QJsonObject out{{"cmd", QString::fromUtf8(cmd)}};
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
      QFileInfo target(QString::fromUtf8(cmd.mid(14)));
      dlg->setDirectory(target.absolutePath());
      // selectFile leaves a focused name field alone, so type the name in as a user would.
      if (auto* edit = dlg->findChild<QLineEdit*>("fileNameEdit")) edit->setText(target.fileName());
      else dlg->selectFile(target.fileName());
      QMetaObject::invokeMethod(dlg, "accept");
    }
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
  std::fprintf(stdout, "%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
  std::fflush(stdout);
}

}  // namespace kestrova
