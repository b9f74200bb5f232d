#pragma once
#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "assets.hpp"
#include "media.hpp"

namespace kestrova {

inline constexpr const char* kProductName = "Kestrova";
inline constexpr const char* kVersionText = "0.1.0";
inline constexpr const char* kAppIdentifier = "app.kestrova.desktop";
inline constexpr const char* kPackageName = "kestrova-app";
inline constexpr const char* kPackageDescription = "Kestrova \u2014 Fibonacci setup scanner (desktop)";
inline constexpr const char* kWindowTitle = "Kestrova \u2014 Fibonacci Setup Scanner";

// The embedded pages' origin; page storage is keyed on it, so it never changes.
inline constexpr const char* kAppScheme = "kestrova";
inline constexpr const char* kAppHost = "app";
std::string app_url(std::string_view page);  // kestrova://app/<page>

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
  std::string pre, build;
};
std::optional<SemVer> parse_semver(std::string_view text);

// The five market-data origins, as the feeds use them.
struct MarketOrigins {
  std::string binance, fapi, kraken, hyperliquid, yahoo;
  std::array<std::string, 5> in_policy_order() const { return {binance, fapi, kraken, hyperliquid, yahoo}; }
  // The origin under `key` in config/origins.json, or none.
  const std::string* named(std::string_view key) const;
};
MarketOrigins generated_origins();  // provided by each program variant

struct WindowConfig {
  std::string label = "main";
  std::string page = "panel.html";
  std::string title = kWindowTitle;
  int width = 560, height = 900;
  int min_width = 420, min_height = 560;
  bool visible = true, focus = true, resizable = true, maximizable = true, minimizable = true,
       closable = true, decorations = true, fullscreen = false, maximized = false,
       always_on_top = false, skip_taskbar = false, drop_handling = true, incognito = false;
};

struct PackageInfo {
  std::string name = kProductName;
  SemVer version;
  std::string authors;
  std::string description = kPackageDescription;
  std::string package_name = kPackageName;
};

struct Config {
  std::string product_name = kProductName;
  std::string identifier = kAppIdentifier;
  std::vector<WindowConfig> windows;
  std::string csp;  // configured text, without a script directive
};

// Who made a call: the window's label and the URL of the page in it.
struct Caller {
  std::string window_label;
  std::string page_url;
};

class Capability {
 public:
  std::vector<std::string> window_patterns;
  std::set<std::string, std::less<>> allowed;  // calls of the host's call interface
  std::vector<std::string> http_allow;
  std::vector<std::string> opener_allow;

  // Each answers why a call is refused, or nothing when it may run.
  std::optional<std::string> refuse_call(const Caller& caller, std::string_view command) const;
  std::optional<std::string> refuse_http(std::string_view url) const;
  std::optional<std::string> refuse_open(std::string_view url) const;
  std::optional<std::string> refuse_write(std::string_view path) const;
  // The save dialog makes the chosen path writable for this run.
  void admit_path(std::string_view path);

 private:
  std::set<std::string> admitted_;
};

struct AppContext {
  Config config;
  PackageInfo package;
  Image default_icon;
  EmbeddedAssets assets;
  Capability capability;
};

std::string configured_policy(const MarketOrigins& origins);
// The policy a page is served with: the configured text plus a script directive.
std::string served_policy(std::string_view configured, const std::array<std::string, 4>& script_hashes,
                          const std::vector<std::string>& page_hashes);
// Puts the policy in a meta element at the top of <head>.
std::string inject_policy(std::string_view html, std::string_view policy);
// The file name part of a suggested name, safe to put in a folder of the user's.
std::string bare_file_name(std::string_view suggested, std::string_view fallback);

AppContext build_context(EmbeddedAssets assets, const MarketOrigins& origins);
AppContext build_context(EmbeddedAssets assets);

}  // namespace kestrova
