#pragma once
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <functional>
#include <memory>

#include "host_contract.hpp"
#include "manifest.hpp"

namespace kestrova {

struct HttpLimits {
  int timeout_ms = contract::kRequestTimeoutMs;  // the whole exchange, however slowly its bytes come; as long as the worker waits
  qint64 max_answer = 32 * 1024 * 1024;
  int max_redirects = 5;
};

// The pages' HTTP client: only the capability's origins, every redirect checked again,
// bounded in time and in size.
class HttpClient : public QObject {
  Q_OBJECT
 public:
  // On success the answer {status, headers, body}; on failure {message, kind}: the reason as a
  // text and, where it is one the feeds tell apart, its kind (contract::kFailure…).
  using Done = std::function<void(bool ok, const QJsonValue& result)>;

  explicit HttpClient(const Capability& cap, HttpLimits limits = {}, QObject* parent = nullptr);
  // Calls done exactly once, at once when the request is refused before it is sent.
  void fetch(const QJsonObject& args, Done done);

 private:
  struct Exchange;
  // One hop of an exchange; redirects are followed here, not by the network stack, so
  // that each target is checked and every hop's answer is read for what it is.
  void send(const std::shared_ptr<Exchange>& ex, const QUrl& url);
  void answered(const std::shared_ptr<Exchange>& ex, QNetworkReply* reply);
  static void finish(const std::shared_ptr<Exchange>& ex, bool ok, const QJsonValue& result);

  const Capability& cap_;
  HttpLimits limits_;
  QNetworkAccessManager net_;
};

}  // namespace kestrova
