#include "qt_shell.hpp"

#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlScheme>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "app_page.hpp"
#include "asset_scheme_handler.hpp"
#include "command_line.hpp"
#include "host_bridge.hpp"
#include "instance_guard.hpp"
#include "journal_service.hpp"
#include "main_window.hpp"
#include "posix.hpp"
#include "request_interceptor.hpp"
#include "request_policy.hpp"
#include "test_control.hpp"

namespace kestrova {

namespace {

const std::vector<int> kQuitSignals{SIGTERM, SIGINT, SIGHUP};

QtMessageHandler g_default_handler = nullptr;
QString g_display_failure;
bool g_gl_off = false;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// What the toolkit says at every start when its GL path is off, as the host turns it off on purpose.
bool expected_without_gl(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
  if (!g_gl_off || type != QtWarningMsg || qstrcmp(ctx.category, "default") != 0) return false;
  const QString text = msg.trimmed();
  return text == QLatin1String("QXcbIntegration: Cannot create platform OpenGL context, neither GLX nor EGL are enabled") ||
         text == QLatin1String("No suitable graphics backend found");
}

// A fatal toolkit error (no display, no platform plugin) is the shell failing to run.
void on_qt_message(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
  if (expected_without_gl(type, ctx, msg)) return;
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

SecondInstanceFn second_instance_callback(const std::vector<ServiceRegistration>& services) {
  SecondInstanceFn found = nullptr;
  for (const auto& s : services)
    if (s.service == Service::SingleInstance) found = s.on_second_instance;
  return found;
}

// The data folder as the toolkit names it: the journal's and the web profile's. It needs the
// application's name, not its object, so a start that the toolkit could not serve finds it too.
QString data_folder(const std::string& product_name) {
  QCoreApplication::setApplicationName(QString::fromStdString(product_name));
  QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  if (data.isEmpty()) throw std::runtime_error("no per-user data folder");
  return data;
}

void register_app_scheme() {
  QWebEngineUrlScheme scheme(kAppScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled |
                  QWebEngineUrlScheme::LocalAccessAllowed);
  QWebEngineUrlScheme::registerScheme(scheme);
}

void apply_page_settings(QWebEngineSettings* s) {
  s->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
  s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
}

}  // namespace

QtShell::QtShell(int& argc, char** argv, const std::vector<ServiceRegistration>& services, AppContext ctx)
    : ctx_(std::move(ctx)), qtArgv_{argv[0], nullptr}, data_(data_folder(ctx_.config.product_name)) {
  // The hand-over comes first: a second start needs neither a display nor the toolkit.
  guardInstance(std::vector<std::string>(argv, argv + argc), second_instance_callback(services));
  // Said here in the host's words, before the web engine ends the process in its own.
  if (auto refusal = root_sandbox_refusal(geteuid() == 0, std::getenv("QTWEBENGINE_DISABLE_SANDBOX") != nullptr,
                                          env("QTWEBENGINE_CHROMIUM_FLAGS")))
    throw std::runtime_error(*refusal);
  if (no_display())
    throw std::runtime_error("no display found (neither DISPLAY nor WAYLAND_DISPLAY is set)");
  prepareToolkit();
  startToolkit();
  makeProfile();
  for (const WindowConfig& wc : ctx_.config.windows) windows_.emplace_back(openWindow(wc));
  guard_->listen();
  if (test_build() && !windows_.empty()) control_ = new TestControl(windows_.front(), journal_.get(), app_.get());
  for (auto& w : windows_) w->show();
}

QtShell::~QtShell() {
  // Pages first, then their profile, which writes out what they stored.
  for (auto& w : windows_) delete w.data();
  delete profile_;
  journal_.reset();
  guard_.reset();
  app_.reset();
}

// A second start hands over here and ends the process with 0; one that cannot, on the data
// folder of a running program, ends with kExitFatal before anything is written.
void QtShell::guardInstance(const std::vector<std::string>& args, SecondInstanceFn onSecond) {
  guard_ = std::make_unique<InstanceGuard>();
  if (onSecond)
    QObject::connect(guard_.get(), &InstanceGuard::secondStart, guard_.get(),
                     [this, onSecond](const QStringList& handed, const QString& cwd) {
                       std::vector<std::string> a;
                       for (const auto& s : handed) a.push_back(s.toStdString());
                       onSecond(handle_, a, cwd.toStdString());
                     });
  switch (guard_->acquire(args, data_.toStdString())) {
    case InstanceGuard::Start::Run:
      return;
    case InstanceGuard::Start::HandedOver:
      std::fflush(stdout);
      std::_Exit(0);
    case InstanceGuard::Start::Blocked:
      std::fprintf(stderr, "kestrova: another Kestrova is running on the data folder %s and cannot be reached; close it first\n",
                   data_.toLocal8Bit().constData());
      std::fflush(stderr);
      std::_Exit(kExitFatal);
  }
}

// What the toolkit must be told before its application object exists.
void QtShell::prepareToolkit() const {
  g_gl_off = env("QT_XCB_GL_INTEGRATION") == "none";
  g_default_handler = qInstallMessageHandler(on_qt_message);
  // Warnings and errors only; QT_LOGGING_RULES, read after these, asks for more.
  QLoggingCategory::setFilterRules("*.debug=false\n*.info=false");
  register_app_scheme();
  // A shared GL context would load the GL stack even for a window drawn in software.
  if (env("QT_QUICK_BACKEND") != "software") QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QCoreApplication::setApplicationName(QString::fromStdString(ctx_.config.product_name));
  QCoreApplication::setApplicationVersion(kVersionText);
  // Ties the window to its desktop entry on Wayland; Qt drops one ".desktop" from the end.
  QGuiApplication::setDesktopFileName(QString::fromStdString(ctx_.config.identifier) + ".desktop");
}

void QtShell::startToolkit() {
  // The toolkit and its web engine take options from the command line; the user's
  // arguments are none of theirs.
  app_ = std::make_unique<QApplication>(qtArgc_, qtArgv_);
  app_->setQuitOnLastWindowClosed(true);
}

void QtShell::makeProfile() {
  // A named profile keeps page storage on disk; the default one is off the record.
  QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
  journal_ = std::make_unique<JournalService>(data_);
  profile_ = new QWebEngineProfile("kestrova", app_.get());
  profile_->setPersistentStoragePath(data_ + "/webview");
  profile_->setCachePath(cache + "/webview");
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  profile_->installUrlSchemeHandler(kAppScheme, new AssetSchemeHandler(ctx_, profile_));
  guardRequests();
  apply_page_settings(profile_->settings());
}

void QtShell::guardRequests() {
  auto origins = generated_origins().in_policy_order();
  RequestPolicy policy(std::vector<std::string>(origins.begin(), origins.end()));
  profile_->setUrlRequestInterceptor(new RequestInterceptor(std::move(policy), profile_));
}

// A window on the profile, with the host's call interface on its page.
MainWindow* QtShell::openWindow(const WindowConfig& config) {
  auto* w = new MainWindow(config, ctx_.default_icon, profile_);
  w->setAttribute(Qt::WA_DeleteOnClose);
  auto* channel = new QWebChannel(w->page());
  channel->registerObject("host", new HostBridge(ctx_, w, journal_.get(), channel));
  w->page()->setWebChannel(channel);
  handle_.add(w);
  return w;
}

int QtShell::run() {
  watchQuitSignals();
  const int code = app_->exec();
  // Saving what the pages stored may take long on a held-up disk; no start hands over meanwhile.
  guard_->stopListening();
  return code;
}

void QtShell::watchQuitSignals() {
  // Taken as late as this: the web engine sets up its own signal handling while starting.
  std::string err;
  int fd = quit_signal_pipe(kQuitSignals, &err);
  if (fd < 0) {
    std::fprintf(stderr, "kestrova: signals end the program at once: %s\n", err.c_str());
    return;
  }
  auto* n = new QSocketNotifier(fd, QSocketNotifier::Read, app_.get());
  QObject::connect(n, &QSocketNotifier::activated, app_.get(), [this, fd] {
    unsigned char sig = 0;
    while (::read(fd, &sig, 1) == 1) quitOnSignal(sig);
  });
}

// As if the user closed the window, so that storage is written out.
void QtShell::quitOnSignal(int sig) {
  if (quitting_) return;
  quitting_ = true;
  restore_default_signals(kQuitSignals);
  std::fprintf(stderr, "kestrova: SIG%s received, closing\n", sigabbrev_np(sig));
  for (auto& w : windows_)
    if (w) w->close();
  // A hidden window ends nothing by closing.
  QTimer::singleShot(0, app_.get(), &QCoreApplication::quit);
}

std::unique_ptr<Shell> build_shell(int& argc, char** argv, std::vector<ServiceRegistration> services,
                                   AppContext context) {
  return std::make_unique<QtShell>(argc, argv, services, std::move(context));
}

}  // namespace kestrova
