#pragma once
#include <QWebEngineUrlRequestInterceptor>

#include "request_policy.hpp"

namespace kestrova {

// Holds every request of the web view (pages, frames, workers) to the pages' policy.
class RequestInterceptor : public QWebEngineUrlRequestInterceptor {
  Q_OBJECT
 public:
  explicit RequestInterceptor(RequestPolicy policy, QObject* parent = nullptr);
  void interceptRequest(QWebEngineUrlRequestInfo& info) override;

 private:
  RequestPolicy policy_;
};

}  // namespace kestrova
