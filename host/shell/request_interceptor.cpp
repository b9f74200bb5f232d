/*
 * Sorts each web-engine request into a resource kind and lets the policy judge it by that kind and
 * the fully encoded URL; a refused request is blocked and logged.
 */
#include "request_interceptor.hpp"

#include <QLoggingCategory>
#include <QWebEngineUrlRequestInfo>

namespace kestrova {

namespace {

// Info messages sit below this category's default warning level, so refusals are logged only when
// logging rules enable the category.
Q_LOGGING_CATEGORY(lcRequests, "kestrova.requests", QtWarningMsg)

Resource resource_kind(QWebEngineUrlRequestInfo::ResourceType t) {
  using I = QWebEngineUrlRequestInfo;
  // Navigation preloads count as the frame they preload, all three worker kinds as Worker, and
  // favicons as images; any type not listed becomes Other.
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

RequestInterceptor::RequestInterceptor(RequestPolicy policy, QObject* parent)
    : QWebEngineUrlRequestInterceptor(parent), policy_(std::move(policy)) {}

void RequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
  const QString url = info.requestUrl().toString(QUrl::FullyEncoded);
  if (policy_.allows(resource_kind(info.resourceType()), url.toStdString())) return;
  info.block(true);
  // The type is logged as its number, and the URL is cut to 200 characters.
  qCInfo(lcRequests).noquote() << "refused request of type" << int(info.resourceType()) << "to" << url.left(200);
}

}  // namespace kestrova
