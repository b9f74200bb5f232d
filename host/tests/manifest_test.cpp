/*
 * Tests the app's built-in manifest and the checks derived from it: identity and window settings,
 * version parsing, the content security policy text and its injection into pages. It also tests
 * the capability rules for calls, HTTP requests, opening addresses, file writes and save-dialog
 * names. Each context is built from empty embedded assets and the five market-data origins of
 * real_origins(), which also form the policy's connect-src list.
 */
#include <gtest/gtest.h>

#include "manifest.hpp"

using namespace kestrova;

namespace {

// The origins every context here is built with, in the order the policy lists them.
MarketOrigins real_origins() {
  return {"https://api.binance.com", "https://fapi.binance.com", "https://api.kraken.com",
          "https://api.hyperliquid.xyz", "https://query1.finance.yahoo.com"};
}

AppContext context() { return build_context(EmbeddedAssets{}, real_origins()); }

}  // namespace

TEST(Manifest, IdentityAndWindow) {
  AppContext ctx = context();
  EXPECT_EQ(ctx.config.product_name, "Kestrova");
  EXPECT_EQ(ctx.package.version.major, 0u);
  EXPECT_EQ(ctx.package.version.minor, 1u);
  EXPECT_EQ(ctx.package.version.patch, 0u);
  EXPECT_TRUE(ctx.package.version.pre.empty());
  EXPECT_EQ(ctx.package.package_name, "kestrova-app");
  EXPECT_EQ(ctx.package.description, "Kestrova \u2014 Fibonacci setup scanner (desktop)");
  EXPECT_EQ(ctx.package.authors, "");
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const WindowConfig& w = ctx.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "panel.html");
  EXPECT_EQ(w.title, "Kestrova \u2014 Fibonacci Setup Scanner");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(560, 900));
  EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(420, 560));
  EXPECT_FALSE(w.incognito);
  EXPECT_EQ(ctx.default_icon.width, 32);
  EXPECT_EQ(app_url("panel.html"), "kestrova://app/panel.html");
}

TEST(SemVer, ParsesReleaseAndOptionalParts) {
  auto v = parse_semver("1.22.3-rc.1+build.5");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 22u);
  EXPECT_EQ(v->patch, 3u);
  EXPECT_EQ(v->pre, "rc.1");
  EXPECT_EQ(v->build, "build.5");
  // Rejected: missing or extra parts, a leading zero, an empty pre-release or build part, and
  // letters in the numbers.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3+", "a.b.c"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

TEST(Policy, ConfiguredTextHasNoScriptDirective) {
  // The origins appear in connect-src in real_origins() order, and no script-src is configured.
  EXPECT_EQ(configured_policy(real_origins()),
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
            "connect-src 'self' https://api.binance.com https://fapi.binance.com https://api.kraken.com "
            "https://api.hyperliquid.xyz https://query1.finance.yahoo.com; media-src 'self' data:");
}

TEST(Policy, ServedTextAddsSelfAndHashesToScriptsOnly) {
  std::array<std::string, 4> h{"'sha256-a'", "'sha256-b'", "'sha256-c'", "'sha256-d'"};
  // The four hashes are always added, and the last argument lists extra sources appended after
  // them.
  std::string served = served_policy(configured_policy(real_origins()), h, {});
  EXPECT_NE(served.find("; script-src 'self' 'sha256-a' 'sha256-b' 'sha256-c' 'sha256-d'"), std::string::npos);
  EXPECT_NE(served.find("style-src 'self' 'unsafe-inline';"), std::string::npos);
  // A configured script directive keeps its sources and gets 'self' once, first.
  EXPECT_EQ(served_policy("script-src https://x.test", h, {"'sha256-p'"}),
            "script-src 'self' https://x.test 'sha256-a' 'sha256-b' 'sha256-c' 'sha256-d' 'sha256-p'");
  // A 'self' that is already there is not repeated.
  EXPECT_EQ(served_policy("script-src 'self'", h, {}),
            "script-src 'self' 'sha256-a' 'sha256-b' 'sha256-c' 'sha256-d'");
}

TEST(Policy, MetaGoesAtTheTopOfHead) {
  const std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"a 'b' &quot;c&quot;\">";
  // Double quotes in the policy become &quot; in the attribute, while apostrophes stay as they
  // are.
  EXPECT_EQ(inject_policy("<!doctype html><html><head><title>t</title></head></html>", "a 'b' \"c\""),
            "<!doctype html><html><head>" + meta + "<title>t</title></head></html>");
  // The head tag is matched without regard to case and with attributes, and the meta goes right
  // after its closing >.
  EXPECT_EQ(inject_policy("<HTML><HEAD lang=en><script src=x.js></script>", "a 'b' \"c\""),
            "<HTML><HEAD lang=en>" + meta + "<script src=x.js></script>");
  // <header> is not <head>; without a head the meta comes before anything else.
  EXPECT_EQ(inject_policy("<!DOCTYPE html><header></header>", "a 'b' \"c\""),
            "<!DOCTYPE html>" + meta + "<header></header>");
}

TEST(Capability, ChecksWindowPageAndCall) {
  AppContext ctx = context();
  const Capability& cap = ctx.capability;
  // refuse_call is true to refuse. Query and fragment are ignored when the page is matched.
  EXPECT_FALSE(cap.refuse_call({"main", "kestrova://app/panel.html"}, "http.fetch"));
  EXPECT_FALSE(cap.refuse_call({"chart-1", "kestrova://app/chart.html?x=1"}, "opener.open"));
  EXPECT_FALSE(cap.refuse_call({"options", "kestrova://app/options.html#a"}, "clipboard.writeText"));
  struct Refused {
    Caller caller;
    const char* command;
  };
  // Refused: an unknown window label, a page from another scheme or host, a non-HTML page, and
  // commands outside the granted set.
  for (const auto& r : std::vector<Refused>{
           {{"other", "kestrova://app/panel.html"}, "http.fetch"},
           {{"main", "https://evil.test/panel.html"}, "http.fetch"},
           {{"main", "kestrova://evil/panel.html"}, "http.fetch"},
           {{"main", "kestrova://app/panel.js"}, "http.fetch"},
           {{"main", "file:///tmp/panel.html"}, "http.fetch"},
           {{"main", "kestrova://app/panel.html"}, "shell.execute"},
           {{"main", "kestrova://app/panel.html"}, "fs.readFile"}})
    EXPECT_TRUE(cap.refuse_call(r.caller, r.command)) << r.caller.window_label << " " << r.caller.page_url << " " << r.command;
}

TEST(Capability, HttpReachesOnlyTheMarketDataOrigins) {
  AppContext ctx = context();
  // Host case does not matter, and an explicit :443 counts as the same origin.
  for (const char* ok : {"https://query1.finance.yahoo.com/v8/finance/chart/EURUSD=X?interval=1h",
                         "https://api.binance.com/api/v3/klines?symbol=BTCUSDT", "https://API.KRAKEN.COM/0/public/OHLC",
                         "https://api.hyperliquid.xyz", "https://fapi.binance.com:443/fapi/v1/premiumIndex"})
    EXPECT_FALSE(ctx.capability.refuse_http(ok)) << ok;
  // Refused lookalikes: plain http, a host with a suffix or a user part, the origin inside the
  // path, another port, a backslash, a space, a percent-encoded dot and the empty string.
  for (const char* bad : {"https://example.com/", "http://api.binance.com/api/v3/klines",
                          "https://api.binance.com.evil.test/", "https://api.binance.com@evil.test/",
                          "https://evil.test/https://api.binance.com/", "https://api.binance.com:8443/",
                          "https://api.binance.com\\@evil.test/", "https://api.binance.com /", "file:///etc/passwd",
                          "ftp://api.binance.com/", "https://query1.finance.yahoo.com%2eevil.test/", ""})
    EXPECT_TRUE(ctx.capability.refuse_http(bad)) << bad;
}

TEST(Capability, OpenerTakesOnlyWebMailAndPhoneAddresses) {
  AppContext ctx = context();
  // Accepted: http and https followed by //, any letter case in the scheme, mailto and tel.
  for (const char* ok : {"https://x.com/intent/post?text=hi", "http://example.com", "HTTPS://Example.com/a",
                         "mailto:someone@example.com", "tel:+4912345"})
    EXPECT_FALSE(ctx.capability.refuse_open(ok)) << ok;
  // Refused: other schemes, http and https without both slashes, mailto with slashes, a leading
  // space, an option-like word and the empty string.
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "kestrova://app/panel.html", "http:example.com",
                          "https:/example.com", "smb://host/share", "mailto://x", " https://x.com", "--help", ""})
    EXPECT_TRUE(ctx.capability.refuse_open(bad)) << bad;
}

TEST(Capability, WritesOnlyThePathChosenInTheDialog) {
  AppContext ctx = context();
  Capability& cap = ctx.capability;
  EXPECT_TRUE(cap.refuse_write("/home/u/Pictures/setup.png"));
  // admit_path grants one exact absolute path, as chosen in the save dialog.
  cap.admit_path("/home/u/Pictures/setup.png");
  EXPECT_FALSE(cap.refuse_write("/home/u/Pictures/setup.png"));
  // A single-dot segment is normalized away, so this still matches the granted path.
  EXPECT_FALSE(cap.refuse_write("/home/u/Pictures/./setup.png"));
  EXPECT_TRUE(cap.refuse_write("/home/u/Pictures/other.png"));
  EXPECT_TRUE(cap.refuse_write("/home/u/Pictures/setup.png/../.bashrc"));
  // Lexically the chosen path, but the system resolves a linked folder before its "..".
  EXPECT_TRUE(cap.refuse_write("/home/u/Pictures/link/../setup.png"));
  EXPECT_TRUE(cap.refuse_write("/home/u/.local/share/Kestrova/x"));  // the data folder is not granted
  // Relative paths are never granted, even once admitted.
  EXPECT_TRUE(cap.refuse_write("setup.png"));
  cap.admit_path("relative.png");
  EXPECT_TRUE(cap.refuse_write("relative.png"));
}

TEST(SaveDialog, DefaultNameIsBare) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const auto& c : std::vector<Case>{{"kestrova-BTC-15m.png", "kestrova-BTC-15m.png"},
                                         {"../../.bashrc", "bashrc"},
                                         {"/etc/cron.d/x.png", "x.png"},
                                         {"C:\\Windows\\x.png", "x.png"},
                                         {"a\nb.png", "ab.png"},
                                         {"..", "kestrova.png"},
                                         {"", "kestrova.png"}})
    EXPECT_EQ(bare_file_name(c.in, "kestrova.png"), c.out) << c.in;
}
