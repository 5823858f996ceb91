// The controller's pure pieces: secret comparison, frame headers, CORS origins, bind addresses,
// callers a web page could be, parameter decoding, body bounds, masked secrets and the JSON
// reply form.
#include <gtest/gtest.h>

#include "common/net/conn/run_for_test.h"
#include "hub/route/auth.h"
#include "hub/route/cors.h"
#include "hub/route/endpoint_address.h"
#include "hub/route/reply.h"
#include "hub/route/request.h"
#include "hub/route/router.h"
#include "hub/route/routes.h"
#include "hub/route/secret_mask.h"
#include "hub/route/server.h"
#include "hub/route/web_page_guard.h"
#include "hub/route/websocket.h"

namespace tarsel::hub::route {
namespace {

TEST(RouteAuth, SafeEqualComparesWholeTexts) {
  EXPECT_TRUE(safeEqual("secret", "secret"));
  EXPECT_TRUE(safeEqual("", ""));
  EXPECT_FALSE(safeEqual("secret", "secreT"));
  EXPECT_FALSE(safeEqual("secret", "secret2"));
  EXPECT_FALSE(safeEqual("", "s"));
}

TEST(RouteWebSocket, FrameHeaderGrowsWithThePayload) {
  struct Case {
    uint64_t size;
    size_t header;
  };
  for (const Case c : {Case{0, 2}, {125, 2}, {126, 4}, {65535, 4}, {65536, 10}}) {
    const std::vector<uint8_t> h = wsFrameHeader(1, c.size);
    ASSERT_EQ(h.size(), c.header) << c.size;
    EXPECT_EQ(h[0], 0x81);
  }
  EXPECT_EQ(wsFrameHeader(1, 300), (std::vector<uint8_t>{0x81, 126, 0x01, 0x2c}));
  EXPECT_EQ(wsFrameHeader(1, 65536), (std::vector<uint8_t>{0x81, 127, 0, 0, 0, 0, 0, 1, 0, 0}));
}

TEST(RouteCors, StarAdmitsEveryOriginOnlyWithASecret) {
  struct Case {
    std::vector<std::string> origins;
    bool secret;
    std::string origin;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {{"*"}, true, "http://any.example", true},
      {{}, true, "http://any.example", true},
      {{"*"}, false, "http://any.example", false},
      {{}, false, "http://any.example", false},
      {{"*", "http://ui.example"}, false, "http://UI.example", true},
      {{"https://*.example.com"}, false, "https://a.example.com", true},
      {{"https://*.example.com"}, false, "http://a.example.com", false},
  };
  for (const Case& c : cases) {
    CorsPolicy policy(Cors{c.origins, true}, c.secret);
    EXPECT_EQ(policy.OriginAllowed(c.origin), c.allowed) << c.origin << " secret " << c.secret;
  }
}

TEST(RouteEndpointAddress, BeyondTheLoopbackOnlyWithASecret) {
  struct Case {
    std::string addr, secret, bind, error;
  };
  const std::vector<Case> cases = {
      {":9090", "", "127.0.0.1:9090", ""},
      {"127.0.0.1:9090", "", "127.0.0.1:9090", ""},
      {"[::1]:9090", "", "[::1]:9090", ""},
      {"localhost:9090", "", "127.0.0.1:9090", ""},
      {"0.0.0.0:9090", "", "", "a secret is required to listen on 0.0.0.0:9090"},
      {"192.168.1.2:9090", "", "", "a secret is required to listen on 192.168.1.2:9090"},
      {"0.0.0.0:9090", "s", "0.0.0.0:9090", ""},
      {":9090", "s", "127.0.0.1:9090", ""},
  };
  for (const Case& c : cases) {
    Result<std::string> got = ControllerBindAddress(c.addr, c.secret);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << c.addr << ": " << got.error().text();
      EXPECT_EQ(*got, c.bind);
    } else {
      ASSERT_FALSE(got.ok()) << c.addr;
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
}

TEST(RouteRequest, ParametersAndQueriesDecode) {
  EXPECT_EQ(*PathUnescape("a%2Fb"), "a/b");
  EXPECT_EQ(*PathUnescape("a+b%20c"), "a+b c");
  EXPECT_FALSE(PathUnescape("100%").ok());
  EXPECT_FALSE(PathUnescape("%zz").ok());

  component::http2::ServerRequest raw;
  Request r(raw);
  r.raw_query = "name=a+b&type=&bad=%zz&name=second&x;y=1";
  r.params["name"] = "100%";
  EXPECT_EQ(r.QueryValue("name"), "a b");
  EXPECT_EQ(r.QueryValue("type"), "");
  EXPECT_EQ(r.QueryValue("bad"), std::nullopt);
  EXPECT_EQ(r.QueryValue("missing"), std::nullopt);
  EXPECT_EQ(getEscapeParam(r, "name"), "100%");
}

TEST(RouteReply, JsonEscapesMarkupAndSortsKeys) {
  EXPECT_EQ(EncodeJSON(nlohmann::json{{"b", "<a&b>"}, {"a", 1}}),
            "{\"a\":1,\"b\":\"\\u003ca\\u0026b\\u003e\"}\n");
}

// Collects what a handler answers.
class RecordingWriter final : public ResponseWriter {
 public:
  component::http2::Fields& Header() override { return fields; }
  Task<Error> WriteHeader(int s) override {
    if (status == 0) status = s;
    co_return Error{};
  }
  Task<common::net::conn::IoResult> Write(std::span<const uint8_t> p) override {
    if (status == 0) status = 200;
    body.append(reinterpret_cast<const char*>(p.data()), p.size());
    co_return common::net::conn::IoResult{p.size(), {}};
  }
  component::http2::Fields fields;
  int status = 0;
  std::string body;
};

Handler Echo(std::string name) {
  return [name](Request& r, ResponseWriter& w) -> Task<void> {
    std::string text = name;
    for (const auto& [key, value] : r.params)
      text += " " + key + "=" + value;
    co_await RenderPlain(w, 200, text);
  };
}

TEST(RouteRouter, MatchesInOrderAndAnswers404And405) {
  Router router;
  router.SetGuard([](Request& r, ResponseWriter& w) -> Task<bool> {
    if (r.Header("Authorization") == "ok") co_return true;
    co_await RenderError(w, 401, ErrUnauthorized);
    co_return false;
  });
  router.Handle("GET", "/p/{provider}/healthcheck", Echo("check"));
  router.Handle("GET", "/p/{provider}/{name}", Echo("proxy"));
  router.Handle("PUT", "/p/{provider}", Echo("update"));
  router.Handle("GET", "/open/*", Echo("open"), false);
  struct Case {
    std::string method, target;
    bool authorised;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"GET", "/p/a%2Fb/healthcheck", true, 200, "check provider=a%2Fb"},
      {"GET", "/p/a/x?url=y", true, 200, "proxy name=x provider=a"},
      {"PUT", "/p/a", true, 200, "update provider=a"},
      {"GET", "/p/a", true, 405, ""},
      {"GET", "/p/a", false, 405, ""},
      {"GET", "/p/a/x", false, 401, "{\"message\":\"Unauthorized\"}\n"},
      {"GET", "/open/a/b", false, 200, "open *=a/b"},
      {"GET", "/nowhere", true, 404, "404 page not found\n"},
      {"GET", "/p//x", true, 404, "404 page not found\n"},
  };
  for (const Case& c : cases) {
    boost::asio::io_context ioc;
    component::http2::ServerRequest raw;
    raw.method = c.method;
    if (c.authorised) raw.fields.emplace_back("authorization", "ok");
    Request r(raw);
    SplitTarget(c.target, r.path, r.raw_query);
    RecordingWriter w;
    common::net::conn::RunTask(ioc, router.Serve(r, w));
    EXPECT_EQ(w.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(w.body, c.body) << c.method << " " << c.target;
  }
}

// The UI updater is made by the first apply; before it the route says so.
TEST(RouteUpgrade, UIDownloadBeforeAnyApplyIsRefused) {
  Router router;
  upgradeRouter(router);
  boost::asio::io_context ioc;
  component::http2::ServerRequest raw;
  raw.method = "POST";
  Request r(raw);
  SplitTarget("/upgrade/ui", r.path, r.raw_query);
  RecordingWriter w;
  common::net::conn::RunTask(ioc, router.Serve(r, w));
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(w.body, "{\"message\":\"no UI updater: no configuration applied yet\"}\n");
}

// A body that never ends (or claims a length it does not send), counting what was read of it.
class EndlessBody final : public component::http2::BodyReader {
 public:
  Task<common::net::conn::IoResult> Read(std::span<uint8_t> p) override {
    std::fill(p.begin(), p.end(), ' ');
    read += p.size();
    co_return common::net::conn::IoResult{p.size(), {}};
  }
  size_t read = 0;
};

struct Answered {
  int status = 0;
  std::string body;
};

Answered Serve(const Router& router, component::http2::ServerRequest& raw,
               const std::string& target) {
  boost::asio::io_context ioc;
  Request r(raw);
  SplitTarget(target, r.path, r.raw_query);
  RecordingWriter w;
  common::net::conn::RunTask(ioc, router.Serve(r, w));
  return {w.status, w.body};
}

// Without a secret a TCP endpoint serves only requests naming a loopback host and carrying no
// other site's Origin; with a secret, and on the local socket, the Host and Origin do not count.
TEST(RouteWebPageGuard, WithoutASecretOnlyThisMachineIsServed) {
  struct Case {
    std::string host;
    std::optional<std::string> origin;
    bool served;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:9090", std::nullopt, true},
      {"127.0.0.1", std::nullopt, true},
      {"[::1]:9090", std::nullopt, true},
      {"[::1]", std::nullopt, true},
      {"localhost:9090", std::nullopt, true},
      {"LocalHost", std::nullopt, true},
      {"127.0.0.1:9090", "http://127.0.0.1:9090", true},
      {"127.0.0.1:9090", "http://localhost:3000", true},
      {"127.0.0.1:9090", "https://[::1]", true},
      {"127.0.0.1:9090", "http://ui.example", true},  // listed by the user
      {"rebound.example:9090", std::nullopt, false},
      {"rebound.example", std::nullopt, false},
      {"127.0.0.1.rebound.example", std::nullopt, false},
      {"localhost.rebound.example:9090", std::nullopt, false},
      {"127.0.0.2:9090", std::nullopt, false},
      {"192.168.1.2:9090", std::nullopt, false},
      {"[::1]:port", std::nullopt, false},
      {"127.0.0.1:", std::nullopt, false},
      {"", std::nullopt, false},
      {"127.0.0.1:9090", "http://evil.example", false},
      {"127.0.0.1:9090", "null", false},
      {"127.0.0.1:9090", "", false},
      {"127.0.0.1:9090", "http://127.0.0.1.evil.example", false},
      {"127.0.0.1:9090", "file://", false},
  };
  const Cors cors{{"*", "http://ui.example"}, true};
  const auto tcp_open = router(false, "", "", cors, false, true);
  const auto tcp_secret = router(false, "s", "", cors, false, true);
  const auto local = router(false, "", "", cors);
  for (const Case& c : cases) {
    SCOPED_TRACE("host " + c.host + " origin " + c.origin.value_or("(none)"));
    for (const std::string method : {"GET", "POST"}) {
      component::http2::ServerRequest raw;
      raw.method = method;
      raw.authority = c.host;
      if (!c.host.empty()) raw.fields.emplace_back("host", c.host);
      if (c.origin) raw.fields.emplace_back("origin", *c.origin);
      raw.fields.emplace_back("content-type", "text/plain");
      const std::string target = method == "GET" ? "/" : "/nowhere";
      const Answered open = Serve(*tcp_open, raw, target);
      if (c.served) {
        EXPECT_NE(open.status, 403) << method;
      } else {
        EXPECT_EQ(open.status, 403) << method;
        EXPECT_EQ(open.body, "{\"message\":\"Forbidden\"}\n");
      }
      EXPECT_EQ(Serve(*local, raw, target).status, method == "GET" ? 200 : 404) << method;
      raw.fields.emplace_back("authorization", "Bearer s");
      EXPECT_EQ(Serve(*tcp_secret, raw, target).status, method == "GET" ? 200 : 404) << method;
    }
  }
  // The preflight of a foreign page is refused before CORS answers it.
  component::http2::ServerRequest preflight;
  preflight.method = "OPTIONS";
  preflight.authority = "127.0.0.1:9090";
  preflight.fields = {{"origin", "http://evil.example"}, {"access-control-request-method", "POST"}};
  EXPECT_EQ(Serve(*tcp_open, preflight, "/restart").status, 403);
}

// A body beyond the bound is refused with 413 as soon as it passes the bound, or at once when
// its declared length does, and never read (or held) whole.
TEST(RouteBody, ABodyBeyondTheBoundIsRefusedEarly) {
  Router routes;
  configRouter(routes);
  proxyRouter(routes);
  ruleRouter(routes);
  storageRouter(routes);
  struct Case {
    std::string method, target;
    std::optional<std::string> declared;
  };
  const std::string beyond = std::to_string(kMaxBodyBytes + 1);
  const std::vector<Case> cases = {
      {"PUT", "/configs", std::nullopt},
      {"PUT", "/configs", beyond},
      {"PUT", "/configs", "99999999999999999999999"},
      {"PATCH", "/configs", std::nullopt},
      {"PATCH", "/rules/disable", std::nullopt},
      {"PUT", "/storage/key", beyond},
      {"PUT", "/storage/key", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.declared.value_or("(chunked)"));
    auto body = std::make_shared<EndlessBody>();
    component::http2::ServerRequest raw;
    raw.method = c.method;
    raw.body = body;
    if (c.declared) raw.fields.emplace_back("content-length", *c.declared);
    const Answered a = Serve(routes, raw, c.target);
    EXPECT_EQ(a.status, 413);
    EXPECT_EQ(a.body, "{\"message\":\"request body too large\"}\n");
    EXPECT_LE(body->read, c.declared ? 0 : kMaxBodyBytes + 16384);
  }
}

TEST(RouteSecretMask, URLSecretsAreMaskedAndReadBackAsTheRunningOnes) {
  struct Case {
    std::string text, shown;
  };
  const std::vector<Case> cases = {
      {"ss://aes-128-gcm:pass@127.0.0.1:8388", "ss://aes-128-gcm:******@127.0.0.1:8388"},
      {"ss://aes-128-gcm:p%40ss@[::1]:8388/?x", "ss://aes-128-gcm:******@[::1]:8388/?x"},
      {"vmess://user:b831381d-6324-4d53-ad4f-8cda48b30811@:9000", "vmess://user:******@:9000"},
      {"vmess://b831381d-6324-4d53-ad4f-8cda48b30811@:9000", "vmess://******@:9000"},
      {"ss://127.0.0.1:8388", "ss://127.0.0.1:8388"},
      {"aes-128-gcm:pass@127.0.0.1:8388", "******"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MaskURLSecret(c.text), c.shown) << c.text;
    if (!c.text.empty()) {
      EXPECT_EQ(UnmaskURLSecret(c.shown, c.text), c.text) << c.text;
    }
  }
  // Anything else the client sends is taken as sent.
  EXPECT_EQ(UnmaskURLSecret("ss://aes-128-gcm:new@:1", "ss://aes-128-gcm:old@:1"),
            "ss://aes-128-gcm:new@:1");
  EXPECT_EQ(UnmaskURLSecret("******", ""), "******");
  EXPECT_EQ(MaskInlineKey("/etc/keys/server.key"), "/etc/keys/server.key");
  EXPECT_EQ(MaskInlineKey("-----BEGIN PRIVATE KEY-----\nMC4C\n-----END PRIVATE KEY-----\n"),
            "******");
}

}  // namespace
}  // namespace tarsel::hub::route
