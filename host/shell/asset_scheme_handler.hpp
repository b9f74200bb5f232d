#pragma once
#include <QWebEngineUrlSchemeHandler>

#include "manifest.hpp"

namespace kestrova {

// Serves the embedded assets; pages get the policy as a meta element (headers cannot be set).
class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  explicit AssetSchemeHandler(const AppContext& ctx, QObject* parent = nullptr);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  const AppContext& ctx_;
};

}  // namespace kestrova
