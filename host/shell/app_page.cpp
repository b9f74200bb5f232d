/*
 * A web page that lets its main frame reach only its one application page, denies every feature
 * permission, opens no new windows, and loads its page again when the renderer ends or the address
 * moves away. Both recovery paths go through reloadLater. It keeps at most one reload pending and
 * takes the delay from a separate backoff for each cause, so crashes and replacements escalate
 * independently.
 */
#include "app_page.hpp"

#include <QTimer>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "manifest.hpp"
#include "request_policy.hpp"

namespace kestrova {

namespace {

std::int64_t now_ms() {
  using namespace std::chrono;
  // A steady clock, so changes to the wall clock cannot shorten or stretch the backoff.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

AppPage::AppPage(QWebEngineProfile* profile, std::string page, QObject* parent)
    : QWebEnginePage(profile, parent), page_(std::move(page)) {
  // The pages reach notifications, clipboard and files only through the host's checked calls.
  connect(this, &QWebEnginePage::featurePermissionRequested, this,
          [this](const QUrl& origin, Feature f) { setFeaturePermission(origin, f, PermissionDeniedByUser); });
  connect(this, &QWebEnginePage::renderProcessTerminated, this, &AppPage::rendererEnded);
  // about:blank and about:srcdoc never ask acceptNavigationRequest.
  connect(this, &QWebEnginePage::urlChanged, this, &AppPage::addressChanged);
}

void AppPage::loadOwnPage() { load(QUrl(QString::fromStdString(app_url(page_)))); }

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) {
  const std::string u = url.toString(QUrl::FullyEncoded).toStdString();
  // The main frame may go only to its exact page, whatever the query or fragment.
  if (isMainFrame) return is_app_page(u, page_);
  // Subframes may load any path on the application's own scheme and host.
  if (url.scheme() == kAppScheme && url.host() == kAppHost) return true;
  // Frames may start blank; nothing else leaves the application's scheme (dropped files included).
  return u == "about:blank" || u == "about:srcdoc";
}

// Returning no page refuses every new window, such as window.open or target=_blank.
QWebEnginePage* AppPage::createWindow(WebWindowType) { return nullptr; }

void AppPage::rendererEnded(RenderProcessTerminationStatus status, int code) {
  const char* how = status == NormalTerminationStatus     ? "ended"
                    : status == AbnormalTerminationStatus ? "ended abnormally"
                    : status == CrashedTerminationStatus  ? "crashed"
                                                          : "was killed";
  reloadLater(crashes_, QString("the page's renderer %1 (exit code %2)").arg(how).arg(code));
}

void AppPage::addressChanged(const QUrl& url) {
  // The empty address and the page itself need no reload. The logged address is cut to 200
  // characters.
  if (url.isEmpty() || is_app_page(url.toString(QUrl::FullyEncoded).toStdString(), page_)) return;
  reloadLater(replaced_, "the window left its page for " + url.toString(QUrl::FullyEncoded).left(200));
}

void AppPage::reloadLater(ReloadBackoff& backoff, const QString& why) {
  // A cause arriving while a reload waits is dropped without touching either backoff, so it counts
  // as no repeat.
  if (reloadPending_) return;
  reloadPending_ = true;
  const std::int64_t delay = backoff.next_delay(now_ms());
  std::fprintf(stderr, "kestrova: %s; loading it again in %.1f s\n", why.toLocal8Bit().constData(), double(delay) / 1000);
  // The timer is tied to this page, so a destroyed page never reloads.
  QTimer::singleShot(int(delay), this, [this] {
    reloadPending_ = false;
    loadOwnPage();
  });
}

}  // namespace kestrova
