/*
 * Carries the page's host calls to desktop services. invoke checks the caller and the argument
 * shape, run dispatches on the command name, and each handler answers through ok or fail with the
 * Call it was given. A Call pairs the request number with load_, the number of loads started,
 * which ties answers and file choices to the document that asked. writeFile writes only through a
 * file kept open in chosen_ since the save dialog chose it, never by opening the path anew.
 */
#include <QClipboard>
#include <QDir>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QMimeData>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QWebEngineView>

#include <algorithm>
#include <filesystem>

#include "app_page.hpp"
#include "chosen_file.hpp"
#include "host_contract.hpp"
#include "host_bridge.hpp"
#include "main_window.hpp"
#include "shell.hpp"

namespace kestrova {

namespace {

std::string str(const QString& s) { return s.toStdString(); }
QString qs(const std::string& s) { return QString::fromStdString(s); }

// Accepts 1 to 32 characters, each an ASCII letter, digit, '-' or '_'. Dialog extensions are
// filtered through it, so a glob such as "*.png" carries nothing else.
bool token(const QString& s) {
  if (s.isEmpty() || s.size() > 32) return false;
  for (QChar c : s)
    if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != '-' && c != '_') return false;
  return true;
}

// The body is escaped because notification servers may read it as markup.
QString escape_markup(const QString& s) { return s.toHtmlEscaped(); }

}  // namespace

HostBridge::HostBridge(AppContext& ctx, MainWindow* window, JournalService* journal, QObject* parent)
    : QObject(parent), ctx_(ctx), window_(window), journal_(journal), http_(ctx.capability) {
  // Before the new document's scripts run, so every call it makes carries the new load.
  if (window) connect(window->page(), &QWebEnginePage::loadStarted, this, [this] { ++load_; });
}

void HostBridge::invoke(int number, const QString& command, const QJsonValue& args) {
  // The load is taken at call time, so a later navigation leaves this call tied to the older
  // document.
  const Call id{number, load_};
  if (!window_) return fail(id, "no window");
  // The channel cannot tell frames apart: the page in the window answers for them, and
  // navigation never leaves the application's scheme.
  Caller caller{str(window_->label), str(window_->page()->url().toString())};
  // The refusal's reason text is what the page gets back.
  if (auto why = ctx_.capability.refuse_call(caller, str(command))) return fail(id, qs(*why));
  // Absent or null arguments pass and become an empty object through toObject().
  if (!args.isObject() && !args.isUndefined() && !args.isNull()) return fail(id, "arguments must be an object");
  run(id, command, args.toObject());
}

void HostBridge::run(Call id, const QString& c, const QJsonObject& a) {
  using namespace contract;
  if (c == kHttpFetch) return httpFetch(id, a);
  // Asking and requesting give the same answer, since there is no consent to request.
  if (c == kNotificationPermission || c == kNotificationRequest) return notificationPermission(id);
  if (c == kNotificationNotify) return notify(id, a);
  if (c == kOpenerOpen) return openUrl(id, a);
  if (c == kClipboardWriteText) return clipboardText(id, a);
  if (c == kClipboardWritePng) return clipboardPng(id, a);
  if (c == kDialogSave) return saveDialog(id, a);
  if (c == kFsWriteFile) return writeFile(id, a);
  if (c == kJournalOpen || c == kJournalPut || c == kJournalHealth) {
    // Answered once the journal's thread has the write on the disk.
    QString why = "no journal";
    // The guard drops the answer when the bridge is gone before the journal's thread replies. When
    // there is no journal, or the journal refuses the call, the call fails with why.
    QPointer<HostBridge> self(this);
    if (!journal_ || !journal_->call(c, a, [self, id](const QJsonValue& result) { if (self) self->ok(id, result); }, &why))
      fail(id, why);
    return;
  }
  fail(id, "unknown call: " + c);
}

// ---- HTTP client -------------------------------------------------------------------------

void HostBridge::httpFetch(Call id, const QJsonObject& a) {
  // A failed fetch passes its result on to fail as an object.
  http_.fetch(a, [this, id](bool good, const QJsonValue& result) {
    if (good) ok(id, result);
    else fail(id, result.toObject());
  });
}

// ---- notifications -----------------------------------------------------------------------

namespace {
constexpr const char* kNotifyService = "org.freedesktop.Notifications";
}

void HostBridge::notificationPermission(Call id) {
  // The desktop has no per-application consent: notifications can be shown when a
  // notification server is there.
  auto bus = QDBusConnection::sessionBus();
  // Without a session bus, the answer is "denied" rather than an error.
  if (!bus.isConnected() || !bus.interface()) return ok(id, "denied");
  // A server counts when it is running now or can be started on demand.
  bool there = bus.interface()->isServiceRegistered(kNotifyService).value() ||
               bus.interface()->activatableServiceNames().value().contains(kNotifyService);
  ok(id, there ? "granted" : "denied");
}

// The application's icon as a file the notification server can read.
QString notification_icon(const AppContext& ctx) {
  // Cached for the process once written. After a failure, path stays empty, so the next call tries
  // again.
  static QString path;
  if (!path.isEmpty()) return path;
  QString dir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
  auto png = ctx.assets.get("/icons/icon128.png");
  // Any failure yields an empty path, and the notification is then sent without an icon.
  if (dir.isEmpty() || !png || !QDir().mkpath(dir)) return {};
  QSaveFile f(dir + "/icon128.png");
  // QSaveFile writes to a temporary file and replaces the target only on commit().
  if (!f.open(QIODevice::WriteOnly) || f.write(reinterpret_cast<const char*>(png->data()), qint64(png->size())) != qint64(png->size()) ||
      !f.commit())
    return {};
  path = f.fileName();
  return path;
}

void HostBridge::notify(Call id, const QJsonObject& a) {
  auto bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return fail(id, "no session bus");
  // Servers play a sound only when a notification names one.
  QVariantMap hints;
  // A silent notification asks for no sound, and any other names one.
  if (a.value("silent").toBool()) hints["suppress-sound"] = true;
  else hints["sound-name"] = QStringLiteral("message-new-instant");
  QDBusMessage msg = QDBusMessage::createMethodCall(kNotifyService, "/org/freedesktop/Notifications",
                                                    kNotifyService, "Notify");
  // Notify takes app name, replaced id (0 for a new one), icon, summary, body, actions (none),
  // hints and timeout (-1 for the server's default).
  msg << QCoreApplication::applicationName() << quint32(0) << notification_icon(ctx_) << a.value("title").toString()
      << escape_markup(a.value("body").toString()) << QStringList() << hints << qint32(-1);
  // The watcher is parented to the bridge and deletes itself once the reply is in.
  auto* w = new QDBusPendingCallWatcher(bus.asyncCall(msg), this);
  connect(w, &QDBusPendingCallWatcher::finished, this, [this, id](QDBusPendingCallWatcher* call) {
    QDBusPendingReply<quint32> r = *call;
    call->deleteLater();
    if (r.isError()) return fail(id, r.error().message());
    ok(id);
  });
}

// ---- URL opener --------------------------------------------------------------------------

void HostBridge::openUrl(Call id, const QJsonObject& a) {
  const QString url = a.value("url").toString();
  if (auto why = ctx_.capability.refuse_open(str(url))) return fail(id, qs(*why));
  // Straight to the desktop's opener as one argument; no shell sees it.
  if (!QProcess::startDetached("xdg-open", {url})) return fail(id, "could not start xdg-open");
  ok(id);
}

// ---- clipboard ---------------------------------------------------------------------------

void HostBridge::clipboardText(Call id, const QJsonObject& a) {
  QGuiApplication::clipboard()->setText(a.value("text").toString());
  ok(id);
}

void HostBridge::clipboardPng(Call id, const QJsonObject& a) {
  // This decoding is lenient; loading the image is what rejects bad input.
  QByteArray png = QByteArray::fromBase64(a.value("base64").toString().toLatin1());
  QImage img;
  if (png.isEmpty() || !img.loadFromData(png, "PNG")) return fail(id, "not a PNG image");
  // The clipboard takes ownership of the mime data.
  auto* mime = new QMimeData;
  mime->setData("image/png", png);
  // Both the PNG bytes and the decoded image are offered, so receivers that want either format can
  // paste.
  mime->setImageData(img);
  QGuiApplication::clipboard()->setMimeData(mime);
  ok(id);
}

// ---- save dialog and file writing --------------------------------------------------------

void HostBridge::saveDialog(Call id, const QJsonObject& a) {
  QString name = qs(bare_file_name(str(a.value("defaultPath").toString()), "kestrova.png"));
  QString dir = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  // Pictures folder first, else the home folder.
  if (dir.isEmpty() || !QDir(dir).exists()) dir = QDir::homePath();
  QStringList filters;
  QString suffix;
  // Each filter with at least one valid extension becomes "Name (*.a *.b)". Parentheses in the
  // name are removed so they cannot blur the pattern list: {name "Image (PNG)", extensions ["png",
  // "x y"]} gives "Image PNG (*.png)".
  for (const auto& f : a.value("filters").toArray()) {
    QStringList globs;
    for (const auto& e : f.toObject().value("extensions").toArray())
      if (token(e.toString())) {
        globs << "*." + e.toString();
        // The first valid extension of all the filters becomes the default suffix.
        if (suffix.isEmpty()) suffix = e.toString();
      }
    if (!globs.isEmpty()) filters << f.toObject().value("name").toString().remove('(').remove(')') + " (" + globs.join(' ') + ")";
  }
  auto* dlg = new QFileDialog(window_, "Save", QDir(dir).filePath(name));
  dlg->setAcceptMode(QFileDialog::AcceptSave);
  dlg->setFileMode(QFileDialog::AnyFile);
  if (!filters.isEmpty()) dlg->setNameFilters(filters);
  if (!suffix.isEmpty()) dlg->setDefaultSuffix(suffix);
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  // Tests drive Qt's own dialog; a desktop's native one is out of their reach.
  if (test_build()) dlg->setOption(QFileDialog::DontUseNativeDialog);
  connect(dlg, &QFileDialog::finished, this, [this, id, dlg](int result) {
    QStringList files = dlg->selectedFiles();
    // A page loaded since never asked for this file: it is not made writable.
    if (!current(id) || result != QDialog::Accepted || files.isEmpty()) return ok(id);
    QString path = QFileInfo(files.first()).absoluteFilePath();
    std::string why;
    // The file is opened before the path is admitted, so a path that cannot be opened is never
    // admitted.
    auto file = ChosenFile::open(str(path), &why);
    if (!file) return fail(id, qs(why));
    ctx_.capability.admit_path(str(path));
    remember_choice(str(path), std::move(*file));
    ok(id, path);
  });
  // open() returns at once, and the answer comes from the finished handler.
  dlg->open();
}

namespace {
// Lexically normal keys make "a//b" and "a/./b" name the same choice.
std::string choice_key(const std::string& path) { return std::filesystem::path(path).lexically_normal().string(); }
}  // namespace

void HostBridge::remember_choice(const std::string& path, ChosenFile file) {
  // A page writes the file as soon as it is chosen; the folders of older choices need not stay open.
  constexpr std::size_t kKept = 8;
  const std::string key = choice_key(path);
  // Choosing a path again removes its old entry first, so the list stays in order of recency with
  // one entry per path.
  std::erase_if(chosen_, [&](const auto& c) { return c.first == key; });
  chosen_.emplace_back(key, std::move(file));
  // Only the eight newest choices stay; a ninth drops the oldest.
  if (chosen_.size() > kKept) chosen_.pop_front();
}

void HostBridge::writeFile(Call id, const QJsonObject& a) {
  const QString path = a.value("path").toString();
  if (auto why = ctx_.capability.refuse_write(str(path))) return fail(id, qs(*why));
  // Strict decoding: any invalid character fails the whole call.
  auto bytes = QByteArray::fromBase64Encoding(a.value("base64").toString().toLatin1(),
                                              QByteArray::AbortOnBase64DecodingErrors);
  if (!bytes) return fail(id, "invalid base64");
  const std::string key = choice_key(str(path));
  auto it = std::find_if(chosen_.begin(), chosen_.end(), [&](const auto& c) { return c.first == key; });
  // A path never chosen, or one pushed out by newer choices, must be chosen again in the dialog.
  if (it == chosen_.end()) return fail(id, "choose the file again: " + path);
  // Into the folder held since the choice, whatever has been put at its path or the file's since.
  const QByteArray& b = *bytes;
  // write answers an error text on failure, and that text is what the page receives.
  if (auto why = it->second.write(reinterpret_cast<const std::uint8_t*>(b.constData()), std::size_t(b.size())))
    return fail(id, qs(*why));
  ok(id);
}

}  // namespace kestrova
