#include <signal.h>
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
#include <QLoggingCategory>
#include <QTimer>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineView>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "journal_service.hpp"
#include "posix.hpp"
#include "qt_parts.hpp"
#include "shell.hpp"

namespace kestrova {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

constexpr qint64 kHandOverLimit = 64 * 1024;
const std::vector<int> kQuitSignals{SIGTERM, SIGINT, SIGHUP};

Q_LOGGING_CATEGORY(lcRequests, "kestrova.requests", QtWarningMsg)

QtMessageHandler g_default_handler = nullptr;
QString g_display_failure;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A fatal toolkit error (no display, no platform plugin) is the shell failing to run.
void on_qt_message(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
  if (type == QtWarningMsg && QLatin1String(ctx.category ? ctx.category : "").startsWith(QLatin1String("qt.qpa")) &&
      msg.contains("could not connect to display"))
    g_display_failure = msg;
  if (type == QtFatalMsg) {
    // The toolkit's own words blame its plugin; the user needs to hear about the display.
    QString why = g_display_failure.isEmpty() ? msg : "no display found: " + g_display_failure;
    std::fprintf(stderr, "error while running Kestrova: %s\n", why.toLocal8Bit().constData());
    std::fflush(stderr);
    std::_Exit(kExitFatal);
  }
  if (g_default_handler) g_default_handler(type, ctx, msg);
}

// The toolkit would look for a display, and none is named.
bool no_display() {
  const std::string platform = env("QT_QPA_PLATFORM");
  if (!platform.empty() && platform.find("xcb") == std::string::npos && platform.find("wayland") == std::string::npos)
    return false;  // offscreen and the like need none
  if (!env("DISPLAY").empty() || !env("WAYLAND_DISPLAY").empty()) return false;
  // Without the variable, a Wayland client tries the compositor's default socket.
  const std::string rt = env("XDG_RUNTIME_DIR");
  std::error_code ec;
  return rt.empty() || !std::filesystem::exists(rt + "/wayland-0", ec);
}

QString page_address(const std::string& page) { return qs(app_url(page)); }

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

// ---- requests ----------------------------------------------------------------------------

namespace {

Resource resource_kind(QWebEngineUrlRequestInfo::ResourceType t) {
  using I = QWebEngineUrlRequestInfo;
  switch (t) {
    case I::ResourceTypeMainFrame:
    case I::ResourceTypeNavigationPreloadMainFrame: return Resource::MainFrame;
    case I::ResourceTypeSubFrame:
    case I::ResourceTypeNavigationPreloadSubFrame: return Resource::SubFrame;
    case I::ResourceTypeStylesheet: return Resource::Stylesheet;
    case I::ResourceTypeScript: return Resource::Script;
    case I::ResourceTypeWorker:
    case I::ResourceTypeSharedWorker:
    case I::ResourceTypeServiceWorker: return Resource::Worker;
    case I::ResourceTypeImage:
    case I::ResourceTypeFavicon: return Resource::Image;
    case I::ResourceTypeFontResource: return Resource::Font;
    case I::ResourceTypeMedia: return Resource::Media;
    case I::ResourceTypeXhr:
    case I::ResourceTypePing:
    case I::ResourceTypeWebSocket: return Resource::Connect;
    default: return Resource::Other;
  }
}

}  // namespace

RequestGuard::RequestGuard(RequestPolicy policy, QObject* parent)
    : QWebEngineUrlRequestInterceptor(parent), policy_(std::move(policy)) {}

void RequestGuard::interceptRequest(QWebEngineUrlRequestInfo& info) {
  const QString url = info.requestUrl().toString(QUrl::FullyEncoded);
  if (policy_.allows(resource_kind(info.resourceType()), url.toStdString())) return;
  info.block(true);
  qCInfo(lcRequests).noquote() << "refused request of type" << int(info.resourceType()) << "to" << url.left(200);
}

// ---- page and window ---------------------------------------------------------------------

AppPage::AppPage(QWebEngineProfile* profile, std::string page, QObject* parent)
    : QWebEnginePage(profile, parent), page_(std::move(page)) {
  // The pages reach notifications, clipboard and files only through the host's checked calls.
  connect(this, &QWebEnginePage::featurePermissionRequested, this,
          [this](const QUrl& origin, Feature f) { setFeaturePermission(origin, f, PermissionDeniedByUser); });
  connect(this, &QWebEnginePage::renderProcessTerminated, this, &AppPage::rendererEnded);
  // about:blank and about:srcdoc never ask acceptNavigationRequest.
  connect(this, &QWebEnginePage::urlChanged, this, &AppPage::addressChanged);
}

void AppPage::loadOwnPage() { load(QUrl(page_address(page_))); }

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) {
  const std::string u = url.toString(QUrl::FullyEncoded).toStdString();
  if (isMainFrame) return is_app_page(u, page_);
  if (url.scheme() == kAppScheme && url.host() == kAppHost) return true;
  // Frames may start blank; nothing else leaves the application's scheme (dropped files included).
  return u == "about:blank" || u == "about:srcdoc";
}

QWebEnginePage* AppPage::createWindow(WebWindowType) { return nullptr; }

void AppPage::rendererEnded(RenderProcessTerminationStatus status, int code) {
  const char* how = status == NormalTerminationStatus     ? "ended"
                    : status == AbnormalTerminationStatus ? "ended abnormally"
                    : status == CrashedTerminationStatus  ? "crashed"
                                                          : "was killed";
  reloadLater(crashes_, QString("the page's renderer %1 (exit code %2)").arg(how).arg(code));
}

void AppPage::addressChanged(const QUrl& url) {
  if (url.isEmpty() || is_app_page(url.toString(QUrl::FullyEncoded).toStdString(), page_)) return;
  reloadLater(replaced_, "the window left its page for " + url.toString(QUrl::FullyEncoded).left(200));
}

void AppPage::reloadLater(ReloadBackoff& backoff, const QString& why) {
  if (reloadPending_) return;
  reloadPending_ = true;
  const std::int64_t delay = backoff.next_delay(now_ms());
  std::fprintf(stderr, "kestrova: %s; loading it again in %.1f s\n", why.toLocal8Bit().constData(), double(delay) / 1000);
  QTimer::singleShot(int(delay), this, [this] {
    reloadPending_ = false;
    loadOwnPage();
  });
}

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
  page_ = new AppPage(profile, cfg.page, view_);
  view_->setPage(page_);
  layout->addWidget(view_);
  page_->loadOwnPage();
}

// ---- single instance ---------------------------------------------------------------------

InstanceGuard::InstanceGuard(std::function<void(const QStringList&, const QString&)> onSecond)
    : onSecond_(std::move(onSecond)) {}

bool InstanceGuard::acquire(const std::vector<std::string>& args) {
  const std::string rt = env("XDG_RUNTIME_DIR"), xdg = env("XDG_DATA_HOME"), home = env("HOME");
  auto data = user_data_home(xdg.empty() ? std::nullopt : std::optional(xdg),
                             home.empty() ? std::nullopt : std::optional(home));
  std::string err;
  auto names = instance_names(kAppIdentifier, rt.empty() ? std::nullopt : std::optional(rt), getuid(),
                              data ? *data + "/" + kProductName + "/instance" : "", &err);
  if (!names) {
    std::fprintf(stderr, "kestrova: no single-instance guard: %s\n", err.c_str());
    return true;
  }
  switch (take_instance_lock(names->lock_path, &lockFd_, &err)) {
    case LockResult::Taken:
      // Listening at once: a second start from now on is queued until the window serves it.
      listenFd_ = listen_hand_over(names->socket_path, &err);
      if (listenFd_ < 0) std::fprintf(stderr, "kestrova: hand-over socket: %s\n", err.c_str());
      return true;
    case LockResult::Held: {
      std::error_code ec;
      std::string cwd = std::filesystem::current_path(ec).string();
      // None listening: the first instance is not that far yet, so this one goes on alone.
      return !send_hand_over(names->socket_path, hand_over_message(args.empty() ? std::vector<std::string>{""} : args, cwd), 2000);
    }
    case LockResult::Failed:
      std::fprintf(stderr, "kestrova: no single-instance guard: %s\n", err.c_str());
      return true;
  }
  return true;
}

void InstanceGuard::listen() {
  if (listenFd_ < 0) return;
  if (!server_.listen(qintptr(listenFd_))) {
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
    // A window shown again a moment ago may not be mapped yet, and a focus request made before
    // that is dropped; ask again until it holds.
    for (int ms : {50, 200, 600, 1500}) {
      QTimer::singleShot(ms, w_.data(), [w = w_] {
        if (w && w->isVisible() && !w->isActiveWindow()) {
          w->raise();
          w->activateWindow();
        }
      });
    }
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
      : ctx_(std::move(ctx)), qtArgv_{argv[0], nullptr} {
    SecondInstanceFn onSecond = nullptr;
    for (const auto& s : services)
      if (s.service == Service::SingleInstance) onSecond = s.on_second_instance;

    // The hand-over comes first: a second start needs neither a display nor the toolkit.
    guard_ = std::make_unique<InstanceGuard>([this, onSecond](const QStringList& args, const QString& cwd) {
      if (!onSecond) return;
      std::vector<std::string> a;
      for (const auto& s : args) a.push_back(s.toStdString());
      onSecond(handle_, a, cwd.toStdString());
    });
    if (!guard_->acquire(std::vector<std::string>(argv, argv + argc))) {
      std::fflush(stdout);
      std::_Exit(0);
    }
    if (no_display())
      throw std::runtime_error("no display found (neither DISPLAY nor WAYLAND_DISPLAY is set)");

    g_default_handler = qInstallMessageHandler(on_qt_message);
    // Warnings and errors only; QT_LOGGING_RULES, read after these, asks for more.
    QLoggingCategory::setFilterRules("*.debug=false\n*.info=false");
    QWebEngineUrlScheme scheme(kAppScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled |
                    QWebEngineUrlScheme::LocalAccessAllowed);
    QWebEngineUrlScheme::registerScheme(scheme);
    // A shared GL context would load the GL stack even for a window drawn in software.
    if (env("QT_QUICK_BACKEND") != "software") QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QCoreApplication::setApplicationName(qs(ctx_.config.product_name));
    QCoreApplication::setApplicationVersion(kVersionText);
    // Ties the window to its desktop entry on Wayland; Qt drops one ".desktop" from the end.
    QGuiApplication::setDesktopFileName(qs(ctx_.config.identifier) + ".desktop");

    // The toolkit and its web engine take options from the command line; the user's
    // arguments are none of theirs.
    app_ = std::make_unique<QApplication>(qtArgc_, qtArgv_);
    app_->setQuitOnLastWindowClosed(true);

    // A named profile keeps page storage on disk; the default one is off the record.
    QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (data.isEmpty()) throw std::runtime_error("no per-user data folder");
    open_journal(data);
    profile_ = new QWebEngineProfile("kestrova", app_.get());
    profile_->setPersistentStoragePath(data + "/webview");
    profile_->setCachePath(cache + "/webview");
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    profile_->installUrlSchemeHandler(kAppScheme, new AssetHandler(ctx_, profile_));
    auto origins = generated_origins().in_policy_order();
    profile_->setUrlRequestInterceptor(
        new RequestGuard(RequestPolicy(std::vector<std::string>(origins.begin(), origins.end())), profile_));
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
      windows_.emplace_back(w);
    }
    guard_->listen();
    if (test_build() && !windows_.empty()) control_ = new TestControl(windows_.front(), app_.get());
    for (auto& w : windows_) w->show();
  }

  ~QtShell() override {
    // Pages first, then their profile, which writes out what they stored.
    for (auto& w : windows_) delete w.data();
    delete profile_;
    guard_.reset();
    app_.reset();
  }

  int run() override {
    // Taken as late as this: the web engine sets up its own signal handling while starting.
    std::string err;
    int fd = quit_signal_pipe(kQuitSignals, &err);
    if (fd < 0) {
      std::fprintf(stderr, "kestrova: signals end the program at once: %s\n", err.c_str());
    } else {
      auto* n = new QSocketNotifier(fd, QSocketNotifier::Read, app_.get());
      QObject::connect(n, &QSocketNotifier::activated, app_.get(), [this, fd] {
        unsigned char sig = 0;
        while (::read(fd, &sig, 1) == 1) quitOnSignal(sig);
      });
    }
    return app_->exec();
  }

 private:
  // As if the user closed the window, so that storage is written out.
  void quitOnSignal(int sig) {
    if (quitting_) return;
    quitting_ = true;
    restore_default_signals(kQuitSignals);
    std::fprintf(stderr, "kestrova: SIG%s received, closing\n", sigabbrev_np(sig));
    for (auto& w : windows_)
      if (w) w->close();
    // A hidden window ends nothing by closing.
    QTimer::singleShot(0, app_.get(), &QCoreApplication::quit);
  }

  AppContext ctx_;
  int qtArgc_ = 1;
  char* qtArgv_[2];
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<InstanceGuard> guard_;
  QWebEngineProfile* profile_ = nullptr;
  std::vector<QPointer<MainWindow>> windows_;
  QtAppHandle handle_;
  TestControl* control_ = nullptr;
  bool quitting_ = false;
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
