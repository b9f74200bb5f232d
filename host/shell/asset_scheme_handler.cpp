/*
 * Answers requests on the application's scheme from the embedded assets. Only GET requests to the
 * application's host are served, with the URL path used as the asset key. For page keys, the HTML
 * is rewritten to carry the served policy before the reply.
 */
#include "asset_scheme_handler.hpp"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <string>
#include <vector>

#include "assets.hpp"

namespace kestrova {

AssetSchemeHandler::AssetSchemeHandler(const AppContext& ctx, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), ctx_(ctx) {}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  // Any other method or host fails as denied, and an unknown key fails as not found.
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
    // A page with no entry in page_hashes passes an empty list of its own hashes.
    std::vector<std::string> own = it == ctx_.assets.page_hashes.end() ? std::vector<std::string>{} : it->second;
    std::string policy = served_policy(ctx_.config.csp, ctx_.assets.script_hashes, own);
    std::string html = inject_policy(std::string_view(body.constData(), std::size_t(body.size())), policy);
    body = QByteArray::fromStdString(html);
  }
  // The buffer is parented to the job, so it is freed together with it.
  auto* buf = new QBuffer(job);
  buf->setData(body);
  job->reply(QByteArray(content_type(key).data(), qsizetype(content_type(key).size())), buf);
}

}  // namespace kestrova
