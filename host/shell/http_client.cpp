#include "http_client.hpp"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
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

// No connection to the service could be made: no network, no such name, nothing listening.
bool unreachable(QNetworkReply::NetworkError e) {
  switch (e) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
      return true;
    default:
      return false;
  }
}

QJsonObject failure(const QString& message, const char* kind = nullptr) {
  QJsonObject f{{"message", message}};
  if (kind) f["kind"] = kind;
  return f;
}

QJsonObject timed_out() { return failure(QStringLiteral("request timed out"), contract::kFailureTimedOut); }
QJsonObject too_large() { return failure(QStringLiteral("answer too large"), contract::kFailureTooLarge); }

}  // namespace

HttpClient::HttpClient(const Capability& cap, HttpLimits limits, QObject* parent)
    : QObject(parent), cap_(cap), limits_(limits) {
  net_.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  net_.setTransferTimeout(limits_.timeout_ms);
}

struct HttpClient::Exchange {
  Done done;
  QByteArray method;
  std::vector<std::pair<QByteArray, QByteArray>> headers;
  QByteArray body;
  int redirects = 0;
  bool over = false;
  QString refused;  // why the exchange was stopped, when it was
  QPointer<QNetworkReply> reply;
  // Ours only: the reply's own links to the network thread must stay, or an abort never
  // reaches the connection and it stays taken.
  std::vector<QMetaObject::Connection> links;
  std::unique_ptr<QTimer> deadline;

  void let_go(QNetworkReply* r) {
    for (const auto& c : links) QObject::disconnect(c);
    links.clear();
    if (reply == r) reply = nullptr;
  }
};

void HttpClient::fetch(const QJsonObject& a, Done done) {
  auto fail = [&done](const QString& why) { done(false, failure(why)); };
  const QString text = a.value("url").toString();
  const QUrl url(text, QUrl::StrictMode);
  // Check what we were given and what the network stack will use.
  if (auto why = cap_.refuse_http(str(text))) return fail(qs(*why));
  if (!url.isValid()) return fail("invalid address");
  if (auto why = cap_.refuse_http(str(url.toString(QUrl::FullyEncoded)))) return fail(qs(*why));

  auto ex = std::make_shared<Exchange>();
  QString method = a.value("method").toString("GET").toUpper();
  if (method.isEmpty()) method = "GET";
  if (!http_token(method, 32)) return fail("invalid method");
  ex->method = method.toLatin1();
  const QJsonObject headers = a.value("headers").toObject();
  for (auto it = headers.begin(); it != headers.end(); ++it) {
    if (it.key().isEmpty()) continue;
    if (!http_token(it.key(), 256)) return fail("invalid header name");
    QByteArray name = it.key().toLatin1();
    if (reserved_header(name.toLower())) continue;
    QByteArray value = it.value().toString().toUtf8();
    if (value.contains('\r') || value.contains('\n') || value.contains('\0')) return fail("invalid header value");
    ex->headers.emplace_back(name, value);
  }
  ex->body = a.value("body").isString() ? a.value("body").toString().toUtf8() : QByteArray();
  ex->done = std::move(done);
  // One deadline for the whole exchange, redirects included.
  ex->deadline = std::make_unique<QTimer>();
  ex->deadline->setSingleShot(true);
  // A coarse timer may fire up to a twentieth early: never before the worker's own wait is over.
  ex->deadline->setTimerType(Qt::PreciseTimer);
  std::weak_ptr<Exchange> weak = ex;
  connect(ex->deadline.get(), &QTimer::timeout, this, [weak] {
    if (auto e = weak.lock()) finish(e, false, timed_out());
  });
  ex->deadline->start(limits_.timeout_ms);
  send(ex, url);
}

void HttpClient::send(const std::shared_ptr<Exchange>& ex, const QUrl& url) {
  QNetworkRequest req(url);
  req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  for (const auto& [name, value] : ex->headers) req.setRawHeader(name, value);
  QNetworkReply* reply = ex->body.isEmpty() && ex->method == "GET" ? net_.get(req)
                                                                     : net_.sendCustomRequest(req, ex->method, ex->body);
  ex->reply = reply;
  const qint64 cap = limits_.max_answer;
  // Progress reports are throttled; every arrival of bytes is not.
  ex->links = {
      connect(reply, &QNetworkReply::downloadProgress, reply,
              [ex, cap](qint64, qint64 total) {
                if (total > cap) finish(ex, false, too_large());
              }),
      connect(reply, &QNetworkReply::readyRead, reply,
              [ex, reply, cap] {
                if (reply->bytesAvailable() > cap) finish(ex, false, too_large());
              }),
      connect(reply, &QNetworkReply::finished, this, [this, ex, reply] { answered(ex, reply); }),
  };
}

void HttpClient::finish(const std::shared_ptr<Exchange>& ex, bool ok, const QJsonValue& result) {
  if (ex->over) return;
  ex->over = true;
  ex->deadline.reset();
  if (QNetworkReply* r = ex->reply) {
    ex->let_go(r);
    r->abort();
    r->deleteLater();
  }
  Done done = std::move(ex->done);
  done(ok, result);
}

void HttpClient::answered(const std::shared_ptr<Exchange>& ex, QNetworkReply* reply) {
  if (ex->over || ex->reply != reply) return;
  QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) {
    // The stack's own transfer time-out ends the reply as cancelled.
    if (reply->error() == QNetworkReply::OperationCanceledError)
      return finish(ex, false, timed_out());
    // The kind is what the feeds go by; the words are for the error log.
    if (unreachable(reply->error()))
      return finish(ex, false, failure("no connection: " + reply->errorString(), contract::kFailureNoConnection));
    return finish(ex, false, failure(reply->errorString()));
  }
  const int code = status.toInt();
  const QByteArray location = reply->rawHeader("Location");
  if ((code == 301 || code == 302 || code == 303 || code == 307 || code == 308) && !location.isEmpty()) {
    if (++ex->redirects > limits_.max_redirects)
      return finish(ex, false, failure(QString("too many redirects: more than %1").arg(limits_.max_redirects)));
    const QUrl next = reply->url().resolved(QUrl(QString::fromLatin1(location), QUrl::StrictMode));
    if (!next.isValid()) return finish(ex, false, failure(QStringLiteral("redirect refused: invalid address")));
    if (auto why = cap_.refuse_http(str(next.toString(QUrl::FullyEncoded))))
      return finish(ex, false, failure("redirect refused: " + qs(*why)));
    // As browsers do: a 303, or a 301 or 302 after a POST, goes on as a GET without a body.
    if ((code == 303 && ex->method != "HEAD") || ((code == 301 || code == 302) && ex->method == "POST")) {
      ex->method = "GET";
      ex->body.clear();
      std::erase_if(ex->headers, [](const auto& h) { return h.first.toLower() == "content-type"; });
    }
    ex->let_go(reply);
    reply->deleteLater();
    return send(ex, next);
  }
  if (code < 200 || code > 599) return finish(ex, false, failure(QString("no valid HTTP answer (status %1)").arg(code)));
  const QByteArray data = reply->readAll();
  if (data.size() > limits_.max_answer) return finish(ex, false, too_large());
  QJsonObject hdrs;
  for (const auto& [k, v] : reply->rawHeaderPairs()) hdrs[QString::fromLatin1(k).toLower()] = QString::fromUtf8(v);
  finish(ex, true, QJsonObject{{"status", code}, {"headers", hdrs}, {"body", QString::fromUtf8(data)}});
}

}  // namespace kestrova
