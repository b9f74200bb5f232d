#include "http_client.hpp"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <memory>

namespace kestrova {

namespace {

std::string str(const QString& s) { return s.toStdString(); }
QString qs(const std::string& s) { return QString::fromStdString(s); }

// Headers the network stack sets itself; a page may not forge them.
bool reserved_header(const QByteArray& lower) {
  static const char* names[] = {"host", "content-length", "connection", "transfer-encoding", "cookie",
                                "upgrade", "te", "trailer", "proxy-authorization", "keep-alive"};
  for (const char* n : names)
    if (lower == n) return true;
  return lower.startsWith("proxy-");
}

bool is_tchar(QChar c) {
  return (c.unicode() < 128 && c.isLetterOrNumber()) || QStringLiteral("!#$%&'*+-.^_`|~").contains(c);
}

// A method or header name: the network stack writes it into the request as it stands.
bool http_token(const QString& s, int max_len) {
  if (s.isEmpty() || s.size() > max_len) return false;
  for (QChar c : s)
    if (!is_tchar(c)) return false;
  return true;
}

}  // namespace

HttpClient::HttpClient(const Capability& cap, HttpLimits limits, QObject* parent)
    : QObject(parent), cap_(cap), limits_(limits) {
  net_.setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
  net_.setTransferTimeout(limits_.timeout_ms);
}

void HttpClient::fetch(const QJsonObject& a, Done done) {
  auto fail = [&done](const QString& why) { done(false, why); };
  const QString text = a.value("url").toString();
  const QUrl url(text, QUrl::StrictMode);
  // Check what we were given and what the network stack will use.
  if (auto why = cap_.refuse_http(str(text))) return fail(qs(*why));
  if (!url.isValid()) return fail("invalid address");
  if (auto why = cap_.refuse_http(str(url.toString(QUrl::FullyEncoded)))) return fail(qs(*why));

  QString method = a.value("method").toString("GET").toUpper();
  if (method.isEmpty()) method = "GET";
  if (!http_token(method, 32)) return fail("invalid method");
  QNetworkRequest req(url);
  req.setMaximumRedirectsAllowed(limits_.max_redirects);
  const QJsonObject headers = a.value("headers").toObject();
  for (auto it = headers.begin(); it != headers.end(); ++it) {
    if (it.key().isEmpty()) continue;
    if (!http_token(it.key(), 256)) return fail("invalid header name");
    QByteArray name = it.key().toLatin1();
    if (reserved_header(name.toLower())) continue;
    QByteArray value = it.value().toString().toUtf8();
    if (value.contains('\r') || value.contains('\n') || value.contains('\0')) return fail("invalid header value");
    req.setRawHeader(name, value);
  }
  QByteArray body = a.value("body").isString() ? a.value("body").toString().toUtf8() : QByteArray();
  QNetworkReply* reply = body.isEmpty() && method == "GET" ? net_.get(req)
                                                           : net_.sendCustomRequest(req, method.toLatin1(), body);
  auto refused = std::make_shared<QString>();
  auto stop = [reply, refused](const QString& why) {
    if (refused->isEmpty()) *refused = why;
    reply->abort();
  };
  auto* deadline = new QTimer(reply);
  deadline->setSingleShot(true);
  connect(deadline, &QTimer::timeout, reply, [stop] { stop("request timed out"); });
  deadline->start(limits_.timeout_ms);
  connect(reply, &QNetworkReply::redirected, reply, [this, reply, stop](const QUrl& to) {
    if (auto why = cap_.refuse_http(str(to.toString(QUrl::FullyEncoded)))) stop("redirect refused: " + qs(*why));
    else emit reply->redirectAllowed();
  });
  const qint64 cap = limits_.max_answer;
  // Progress reports are throttled; every arrival of bytes is not.
  connect(reply, &QNetworkReply::downloadProgress, reply, [stop, cap](qint64, qint64 total) {
    if (total > cap) stop("answer too large");
  });
  connect(reply, &QNetworkReply::readyRead, reply, [reply, stop, cap] {
    if (reply->bytesAvailable() > cap) stop("answer too large");
  });
  connect(reply, &QNetworkReply::finished, this, [reply, refused, done, cap] {
    reply->deleteLater();
    if (!refused->isEmpty()) return done(false, *refused);
    QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
      QString why = reply->error() == QNetworkReply::OperationCanceledError ? "request timed out" : reply->errorString();
      return done(false, why);
    }
    const QByteArray data = reply->readAll();
    if (data.size() > cap) return done(false, QStringLiteral("answer too large"));
    QJsonObject hdrs;
    for (const auto& [k, v] : reply->rawHeaderPairs()) hdrs[QString::fromLatin1(k).toLower()] = QString::fromUtf8(v);
    done(true, QJsonObject{{"status", status.toInt()}, {"headers", hdrs}, {"body", QString::fromUtf8(data)}});
  });
}

}  // namespace kestrova
