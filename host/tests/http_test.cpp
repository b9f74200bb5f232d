/*
 * Tests HttpClient against a local QTcpServer placed at the Yahoo origin of the allowed set: a
 * plain answer, requests refused before sending, redirects up to the limit, deadlines on answers
 * that never finish, and a refused connection. run_fetch drives one fetch through its own event
 * loop and records whether it finished, the answer or failure message, the elapsed time and the
 * failure kind. The server records each request line and method, so tests can tell whether a
 * request went out and which method each hop used.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

#include "http_client.hpp"

using namespace kestrova;

namespace {

QCoreApplication& qt_app() {
  // QCoreApplication keeps references to argc and argv, so they are static too; the function-local
  // static gives all tests one application.
  static int argc = 1;
  static char name[] = "host_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// A local server that answers by path: /ok, /drip (a byte now and then, never done),
// /huge (more than the cap, then nothing), /away (a redirect to a foreign origin),
// /hop/N (N redirects before an answer), /see-other (303 to /hop/0).
class Server {
 public:
  Server() {
    // Without a port, listen takes a free one; origin() reads it back.
    server_.listen(QHostAddress::LocalHost);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* s = server_.nextPendingConnection()) {
        // Bytes are gathered until the blank line ending the headers; then the request line is
        // recorded and the buffer cleared, so any body that came with it is dropped.
        auto buf = std::make_shared<QByteArray>();
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, buf] {
          buf->append(s->readAll());
          if (!buf->contains("\r\n\r\n")) return;
          QByteArray line = buf->left(buf->indexOf("\r\n"));
          requests.push_back(line);
          methods.push_back(line.split(' ').value(0).toStdString());
          buf->clear();
          // The path is the second word: "GET /hop/3 HTTP/1.1" gives "/hop/3".
          answer(s, line.split(' ').value(1));
        });
      }
    });
  }
  QString origin() const { return QString("http://127.0.0.1:%1").arg(server_.serverPort()); }
  std::vector<QByteArray> requests;
  std::vector<std::string> methods;
  // Port 1 on loopback, an origin outside the allowed set.
  QString foreign = "http://127.0.0.1:1";

 private:
  void answer(QTcpSocket* s, const QByteArray& path) {
    if (path == "/ok") {
      s->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Test: yes\r\nConnection: close\r\n\r\nhi");
      s->disconnectFromHost();
    } else if (path == "/drip") {
      s->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
      // The timer is a child of the socket and goes with it; with no length and no end, the answer
      // never completes.
      auto* t = new QTimer(s);
      QObject::connect(t, &QTimer::timeout, s, [s] { s->write("x"); });
      t->start(40);
    } else if (path == "/huge") {
      s->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
      // 300 KiB against the 100 KiB cap the tests pass; the socket is then left open.
      s->write(QByteArray(300 * 1024, 'x'));
    } else if (path.startsWith("/hop/")) {
      int left = path.mid(5).toInt();
      if (left == 0) {
        s->write("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nX-End: yes\r\nConnection: close\r\n\r\nend");
      } else {
        // Relative and absolute targets alike.
        QByteArray to = left % 2 ? "/hop/" + QByteArray::number(left - 1)
                                 : (origin() + "/hop/" + QString::number(left - 1)).toUtf8();
        s->write("HTTP/1.1 302 Found\r\nLocation: " + to + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      }
      s->disconnectFromHost();
    } else if (path == "/see-other") {
      s->write("HTTP/1.1 303 See Other\r\nLocation: /hop/0\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      s->disconnectFromHost();
    } else if (path == "/away") {
      // No disconnect: the client has to stop on its own.
      s->write(("HTTP/1.1 302 Found\r\nLocation: " + foreign + "/x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n").toUtf8());
    }
  }
  QTcpServer server_;
};

struct Outcome {
  bool done = false, ok = false;
  QJsonValue result;  // the answer, or the failure's message
  qint64 ms = 0;
  QString kind;  // of a failure, where it has one
};

// Shared state: a call left unanswered must not outlive what its callback touches.
Outcome run_fetch(HttpClient& client, const QJsonObject& args) {
  auto out = std::make_shared<Outcome>();
  auto loop = std::make_shared<QEventLoop>();
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  client.fetch(args, [out, loop, clock](bool ok, const QJsonValue& r) {
    *out = {true, ok, ok ? r : r["message"], clock->elapsed(), r["kind"].toString()};
    loop->quit();
  });
  // The callback may already have run inside fetch, as for requests refused up front, so the loop
  // starts only if nothing has answered; the 5 s timer bounds a call that never answers.
  if (!out->done) {
    QTimer::singleShot(5000, loop.get(), &QEventLoop::quit);
    loop->exec();
  }
  return *out;
}

// The real exchange origins with Yahoo's at the local server, so only it can answer.
AppContext context_with_yahoo_at(const Server& server) {
  MarketOrigins origins{"https://api.binance.com", "https://fapi.binance.com", "https://api.kraken.com",
                        "https://api.hyperliquid.xyz", server.origin().toStdString()};
  return build_context(EmbeddedAssets{}, origins);
}

}  // namespace

TEST(HttpClient, AnswersAllowedRequestsAndStopsBadOnes) {
  qt_app();
  Server server;
  AppContext ctx = context_with_yahoo_at(server);
  HttpClient client(ctx.capability, HttpLimits{600, 100 * 1024, 5});
  const QString o = server.origin();

  // Header names come back lower-case: "X-Test" is read as "x-test".
  Outcome good = run_fetch(client, {{"url", o + "/ok"}, {"method", "GET"}, {"headers", QJsonObject{{"x-a", "1"}}}});
  ASSERT_TRUE(good.done);
  ASSERT_TRUE(good.ok) << good.result.toString().toStdString();
  EXPECT_EQ(good.result["status"].toInt(), 200);
  EXPECT_EQ(good.result["body"].toString(), "hi");
  EXPECT_EQ(good.result["headers"]["x-test"].toString(), "yes");

  struct Case {
    const char* name;
    QJsonObject args;
    const char* why;
    bool reaches_server;
    const char* kind = "";
  };
  const std::vector<Case> cases = {
      // Bytes keep coming, so only a deadline on the whole exchange ends it.
      {"slow answer", {{"url", o + "/drip"}}, "timed out", true, contract::kFailureTimedOut},
      {"huge answer", {{"url", o + "/huge"}}, "too large", true, contract::kFailureTooLarge},
      {"redirect away", {{"url", o + "/away"}}, "redirect refused", true},
      {"foreign origin", {{"url", server.foreign + "/ok"}}, "not allowed", false},
      {"header name with a line break",
       {{"url", o + "/ok"}, {"headers", QJsonObject{{"X-A: 1\r\nX-Injected", "2"}}}}, "invalid header name", false},
      {"header value with a line break", {{"url", o + "/ok"}, {"headers", QJsonObject{{"x-a", "1\r\nX-B: 2"}}}},
       "invalid header value", false},
      {"method that is no token", {{"url", o + "/ok"}, {"method", "GET /x HTTP/1.1\r\n"}}, "invalid method", false},
      {"wrong types", {{"url", 5}, {"headers", "x"}}, "not an http address", false},
  };
  for (const Case& c : cases) {
    // reaches_server compares the server's request count before and after: bad input must be
    // refused before anything is sent.
    std::size_t before = server.requests.size();
    Outcome r = run_fetch(client, c.args);
    if (!r.done) {
      ADD_FAILURE() << c.name << ": no answer";
      continue;
    }
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_TRUE(r.result.toString().contains(c.why)) << c.name << ": " << r.result.toString().toStdString();
    EXPECT_EQ(r.kind, c.kind) << c.name;
    // Every failure, including the deadline on /drip, must end well inside 3 s.
    EXPECT_LT(r.ms, 3000) << c.name;
    EXPECT_EQ(server.requests.size() > before, c.reaches_server) << c.name;
  }
}

TEST(HttpClient, FollowsUpToFiveRedirectsOnAllowedOriginsAndNoMore) {
  qt_app();
  Server server;
  AppContext ctx = context_with_yahoo_at(server);
  HttpClient client(ctx.capability, HttpLimits{2000, 100 * 1024, 5});
  const QString o = server.origin();

  struct Case {
    const char* path;
    const char* method;
    const char* why;  // nullptr: the final answer of /hop/0
    std::vector<std::string> methods_seen;
  };
  // /hop/N makes N + 1 requests. /hop/6 stops after six: the first request and five redirects
  // followed, the sixth refused. The 303 turns the POST into a GET.
  const std::vector<Case> cases = {
      {"/hop/1", "GET", nullptr, {"GET", "GET"}},
      {"/hop/2", "GET", nullptr, {"GET", "GET", "GET"}},
      {"/hop/5", "GET", nullptr, std::vector<std::string>(6, "GET")},
      // The sixth redirect is not followed: its target is never asked.
      {"/hop/6", "GET", "too many redirects", std::vector<std::string>(6, "GET")},
      {"/see-other", "POST", nullptr, {"POST", "GET"}},
      {"/away", "GET", "redirect refused", {"GET"}},
  };
  for (const Case& c : cases) {
    server.methods.clear();
    // Each case sends body "x=1", so the POST in the 303 case has a body to drop on its way to the
    // GET.
    Outcome r = run_fetch(client, {{"url", o + c.path}, {"method", c.method}, {"body", "x=1"}});
    ASSERT_TRUE(r.done) << c.path;
    if (c.why) {
      EXPECT_FALSE(r.ok) << c.path;
      EXPECT_TRUE(r.result.toString().contains(c.why)) << c.path << ": " << r.result.toString().toStdString();
    } else {
      ASSERT_TRUE(r.ok) << c.path << ": " << r.result.toString().toStdString();
      EXPECT_EQ(r.result["status"].toInt(), 200) << c.path;
      EXPECT_EQ(r.result["body"].toString(), "end") << c.path;
      EXPECT_EQ(r.result["headers"]["x-end"].toString(), "yes") << c.path;
    }
    EXPECT_EQ(server.methods, c.methods_seen) << c.path;
  }
}

TEST(HttpClient, SlowAnswersEndAtTheDeadlineAndFreeTheirConnections) {
  qt_app();
  Server server;
  AppContext ctx = context_with_yahoo_at(server);
  HttpClient client(ctx.capability, HttpLimits{600, 100 * 1024, 5});
  const QString o = server.origin();

  // More slow answers at once than the network stack opens connections to one origin.
  constexpr int kSlow = 9;
  int ended = 0;
  QElapsedTimer clock;
  clock.start();
  std::vector<std::pair<qint64, QString>> outcomes;
  QEventLoop loop;
  for (int i = 0; i < kSlow; ++i)
    client.fetch({{"url", o + "/drip"}}, [&](bool ok, const QJsonValue& r) {
      outcomes.emplace_back(clock.elapsed(), ok ? QString("ok") : r["message"].toString());
      if (++ended == kSlow) loop.quit();
    });
  QTimer::singleShot(5000, &loop, &QEventLoop::quit);
  loop.exec();
  ASSERT_EQ(ended, kSlow);
  for (const auto& [ms, why] : outcomes) {
    EXPECT_TRUE(why.contains("timed out")) << why.toStdString();
    // The clock started before the first fetch, so requests waiting for a connection must also end
    // near the deadline rather than queue behind the others.
    EXPECT_LT(ms, 1500);
  }
  // And the next requests go out and are answered.
  for (int i = 0; i < 8; ++i) {
    Outcome r = run_fetch(client, {{"url", o + "/ok"}});
    ASSERT_TRUE(r.done && r.ok) << i << ": " << r.result.toString().toStdString() << " requests seen " << server.requests.size();
    EXPECT_LT(r.ms, 1000);
  }
}

TEST(HttpClient, SaysNoConnectionWhenNothingListensAtTheService) {
  qt_app();
  quint16 port = 0;
  {
    // The probe closes at the end of this block, leaving a port that, most likely, nothing listens
    // on.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    port = probe.serverPort();
  }
  const QString origin = QString("http://127.0.0.1:%1").arg(port);
  MarketOrigins origins{"https://api.binance.com", "https://fapi.binance.com", "https://api.kraken.com",
                        "https://api.hyperliquid.xyz", origin.toStdString()};
  AppContext ctx = build_context(EmbeddedAssets{}, origins);
  HttpClient client(ctx.capability, HttpLimits{2000, 100 * 1024, 5});

  Outcome r = run_fetch(client, {{"url", origin + "/v8/finance/chart/SPY"}});
  ASSERT_TRUE(r.done);
  EXPECT_FALSE(r.ok);
  // The kind tells the feeds; the words, the stack's own after the prefix, are for the log.
  EXPECT_TRUE(r.result.toString().startsWith("no connection: ")) << r.result.toString().toStdString();
  // The failure kind, not the text, is what tells a refused connection apart.
  EXPECT_EQ(r.kind, contract::kFailureNoConnection);
  EXPECT_LT(r.ms, 1500);
}
