/*
 * Checks RequestPolicy::allows over a table of resource kinds and URLs, and checks is_app_page.
 * The policy is built from a list of connect origins. The table shows that pages, scripts and
 * workers load only from the app scheme, and that Connect reaches only the listed origins or
 * blob:. data: URLs pass for images and media but not for scripts or stylesheets.
 */
#include <gtest/gtest.h>

#include "request_policy.hpp"

using namespace kestrova;

TEST(RequestPolicy, ScriptsFromTheAppOnlyConnectionsToItsOriginsOnly) {
  // Matching is by exact origin: host case and an explicit default port 443 still match, while
  // another port, scheme or host suffix does not.
  RequestPolicy p({"https://api.binance.com", "http://127.0.0.1:21815"});
  using R = Resource;
  struct Case {
    R kind;
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {R::MainFrame, "kestrova://app/panel.html", true},
      {R::Script, "kestrova://app/panel.js", true},
      {R::Worker, "kestrova://app/worker.js", true},
      {R::Script, "https://api.binance.com/x.js", false},  // a connect origin is no script origin
      {R::Script, "http://127.0.0.1:21816/m.js", false},
      {R::Worker, "blob:kestrova://app/1f0e", false},
      {R::Script, "data:text/javascript,1", false},
      {R::Connect, "https://api.binance.com/api/v3/klines?symbol=BTCUSDT", true},
      {R::Connect, "https://API.binance.com:443/api", true},
      {R::Connect, "http://127.0.0.1:21815/v8/finance/chart/X", true},
      {R::Connect, "http://127.0.0.1:21816/x", false},
      {R::Connect, "http://api.binance.com/api", false},  // the plain form is another origin
      {R::Connect, "https://api.binance.com.evil.example/api", false},
      {R::Connect, "wss://api.binance.com/ws", false},
      {R::Connect, "blob:kestrova://app/1f0e", true},
      {R::Image, "data:image/png;base64,iVBORw0KGgo=", true},
      {R::Image, "https://api.binance.com/logo.png", false},
      {R::Media, "kestrova://app/sounds/ding.wav", true},
      {R::Media, "data:audio/wav;base64,UklGRg==", true},
      {R::Media, "http://127.0.0.1:21815/ding.wav", false},
      {R::SubFrame, "kestrova://app/options.html", true},
      {R::SubFrame, "https://api.binance.com/", false},
      {R::Stylesheet, "data:text/css,body{}", false},
      {R::Font, "http://127.0.0.1:21815/f.woff2", false},
      {R::Other, "kestrova://app:1/panel.html", false},
      {R::Other, "kestrova://elsewhere/panel.html", false},
      {R::Connect, "not a url", false},
  };
  // The kind is cast to int so a failing row prints.
  for (const Case& c : cases) EXPECT_EQ(p.allows(c.kind, c.url), c.allowed) << int(c.kind) << " " << c.url;
}

// A query or fragment after the page name still counts as the panel. A trailing path, another
// host, the bare folder and an empty string do not.
TEST(RequestPolicy, TheMainPageIsThePanelWhateverItsQuery) {
  EXPECT_TRUE(is_app_page("kestrova://app/panel.html", "panel.html"));
  EXPECT_TRUE(is_app_page("kestrova://app/panel.html?x=1#top", "panel.html"));
  for (const char* other : {"about:blank", "about:srcdoc", "kestrova://app/sounds/ding.wav", "kestrova://app/chart.html",
                            "kestrova://app/", "kestrova://app/panel.html/x", "kestrova://other/panel.html",
                            "data:text/html,x", ""})
    EXPECT_FALSE(is_app_page(other, "panel.html")) << other;
}
