// The realm server against curl: an owner's whole walk from register to deregister with its
// event stream, a caller's rendezvous answered by the owner, the answers to bad requests with
// their bodies, the registration limits by client address, and the same API over TLS.
#include "listener/realm/listener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "component/ca/keypair.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace tarsel::listener::realm {
namespace {

using nerovik::testing::Shell;
using nerovik::testing::TempDir;
using namespace std::chrono_literals;

const std::string kNonce(32, 'a');
const std::string kObfs = std::string(32, '0') + std::string(32, 'F');

class RealmServer : public ::testing::Test {
 protected:
  void Start(Hysteria2RealmServer config) {
    config.Enable = true;
    config.Listen = "127.0.0.1:0";
    if (config.Token.empty()) config.Token = "realm-secret";
    auto l = Listener::New(ioc_.get_executor(), {}, nullptr, config);
    ASSERT_TRUE(l) << l.error().text();
    listener_ = *l;
    base_ = (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") +
            std::to_string(listener_->AddrList()[0].Port());
    // Two threads: waiting requests are woken from other connections' threads.
    for (int i = 0; i < 2; ++i)
      threads_.emplace_back([this] { ioc_.run(); });
  }
  void TearDown() override {
    if (listener_) listener_->Close();
    work_.reset();
    ioc_.stop();
    for (auto& t : threads_)
      t.join();
  }

  // "status body" of one request; `token` goes in the Authorization header when not empty.
  std::string Call(const std::string& method, const std::string& path, const std::string& token,
                   const std::string& body = "", const std::string& extra = "") {
    // Files of their own: calls run side by side, and a bodiless answer writes no file.
    const std::string n = std::to_string(calls_++);
    const std::string out_file = dir_.Path() + "/out" + n, body_file = dir_.Path() + "/body" + n;
    std::string cmd = "curl -sk -m 15 -o " + out_file + " -w '%{http_code}' -X " + method;
    if (!token.empty()) cmd += " -H 'Authorization: Bearer " + token + "'";
    if (!body.empty()) {
      std::ofstream(body_file, std::ios::binary) << body;
      cmd += " --data-binary @" + body_file;
    }
    cmd += " " + extra + " '" + base_ + path + "' ; echo; cat " + out_file + " 2>/dev/null";
    std::string out = Shell(cmd);
    const size_t nl = out.find('\n');
    return out.substr(0, nl) + " " + (nl == std::string::npos ? "" : out.substr(nl + 1));
  }

  std::string Register(const std::string& id, const std::string& extra = "") {
    const std::string got =
        Call("POST", "/v1/" + id, "realm-secret", R"({"addresses":["198.51.100.7:443"]})", extra);
    std::smatch m;
    if (!std::regex_search(got, m, std::regex(R"re("session_id":"([0-9a-f]{32})")re"))) return got;
    return m[1];
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Waits until the file holds `text`.
  static bool Holds(const std::string& path, const std::string& text) {
    for (int i = 0; i < 100; ++i) {
      if (Read(path).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  boost::asio::io_context ioc_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ =
      boost::asio::make_work_guard(ioc_);
  std::vector<std::thread> threads_;
  std::shared_ptr<Listener> listener_;
  std::string base_;
  bool tls_ = false;
  std::atomic<int> calls_{0};
  TempDir dir_{"realm-curl"};
};

TEST_F(RealmServer, AnOwnerWalksFromRegisterToDeregister) {
  Start({});
  const std::string session = Register("home");
  ASSERT_EQ(session.size(), 32u) << session;
  // The owner's event stream, held open by curl in the background until the session ends.
  const std::string events = dir_.Path() + "/events";
  std::thread stream([&] {
    Shell("curl -sN -m 20 -H 'Authorization: Bearer " + session + "' " + base_ +
          "/v1/home/events > " + events);
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Call("POST", "/v1/home/heartbeat", session, R"({"addresses":["198.51.100.8:443"]})"),
            "200 {\"ttl\":60}\n");
  ASSERT_TRUE(Holds(events, "event: heartbeat_ack\ndata: {\"ttl\":60}\n\n")) << Read(events);

  // A caller's connect waits for the owner's answer to the punch it saw on its stream.
  std::string connected;
  std::thread caller([&] {
    connected = Call("POST", "/v1/home/connect", "realm-secret",
                     R"({"addresses":["203.0.113.5:5000"],"nonce":")" + kNonce + R"(","obfs":")" +
                         kObfs + R"(","extra":1})");
  });
  const std::string punch =
      "event: punch\ndata: {\"addresses\":[\"203.0.113.5:5000\"],\"nonce\":\"" + kNonce +
      "\",\"obfs\":\"" + kObfs + "\"}\n\n";
  EXPECT_TRUE(Holds(events, punch)) << Read(events);
  EXPECT_EQ(
      Call("POST", "/v1/home/connects/" + kNonce, session, R"({"addresses":["198.51.100.9:443"]})"),
      "204 ");
  caller.join();
  EXPECT_EQ(connected, "200 {\"addresses\":[\"198.51.100.9:443\"],\"nonce\":\"" + kNonce +
                           "\",\"obfs\":\"" + kObfs + "\"}\n");
  // The answered attempt is gone.
  EXPECT_EQ(
      Call("POST", "/v1/home/connects/" + kNonce, session, R"({"addresses":["198.51.100.9:443"]})"),
      "404 {\"error\":\"attempt_not_found\",\"message\":\"no pending attempt for nonce\"}\n");

  EXPECT_EQ(Call("DELETE", "/v1/home", session), "204 ");
  stream.join();  // the stream ended with the session
  EXPECT_EQ(Read(events), "event: heartbeat_ack\ndata: {\"ttl\":60}\n\n" + punch);
  EXPECT_EQ(Call("POST", "/v1/home/heartbeat", session, ""),
            "401 {\"error\":\"invalid_token\",\"message\":\"invalid session token\"}\n");
  EXPECT_EQ(Register("home").size(), 32u) << "the name is free again at once";
}

// Of two event streams of one session, the one whose owner went away takes no more events.
TEST_F(RealmServer, EventsGoToAStreamThatIsStillOpen) {
  Start({});
  const std::string session = Register("home");
  const std::string stream = "curl -sN -H 'Authorization: Bearer " + session + "' " + base_ +
                             "/v1/home/events > " + dir_.Path();
  std::thread gone([&] { Shell("timeout 1 " + stream + "/gone"); });
  std::thread open([&] { Shell("timeout 10 " + stream + "/open"); });
  gone.join();
  std::this_thread::sleep_for(300ms);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Call("POST", "/v1/home/heartbeat", session, ""), "200 {\"ttl\":60}\n");
  const std::string ack = "event: heartbeat_ack\ndata: {\"ttl\":60}\n\n";
  EXPECT_TRUE(Holds(dir_.Path() + "/open", ack + ack + ack)) << Read(dir_.Path() + "/open");
  EXPECT_EQ(Call("DELETE", "/v1/home", session), "204 ");
  open.join();
  EXPECT_EQ(Read(dir_.Path() + "/gone"), "");
}

// An HTTP/2 client (prior knowledge) gets its events as well.
TEST_F(RealmServer, EventsReachAnHttp2Client) {
  Start({});
  const std::string session = Register("home");
  const std::string events = dir_.Path() + "/h2";
  std::thread stream([&] {
    Shell("curl -sN --http2-prior-knowledge -m 2 -H 'Authorization: Bearer " + session + "' " +
          base_ + "/v1/home/events > " + events);
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Call("POST", "/v1/home/heartbeat", session, ""), "200 {\"ttl\":60}\n");
  EXPECT_TRUE(Holds(events, "event: heartbeat_ack\ndata: {\"ttl\":60}\n\n")) << Read(events);
  stream.join();
}

TEST_F(RealmServer, ADeregisterEndsAWaitingConnect) {
  Start({});
  const std::string session = Register("home");
  std::string connected;
  std::thread caller([&] {
    connected = Call("POST", "/v1/home/connect", "realm-secret",
                     R"({"addresses":["203.0.113.5:5000"],"nonce":")" + kNonce + R"(","obfs":")" +
                         kObfs + R"("})");
  });
  std::this_thread::sleep_for(500ms);
  // The same nonce while the first waits.
  EXPECT_EQ(Call("POST", "/v1/home/connect", "realm-secret",
                 R"({"addresses":["203.0.113.5:5000"],"nonce":")" + kNonce + R"(","obfs":")" +
                     kObfs + R"("})"),
            "503 {\"error\":\"rate_limited\",\"message\":\"too many in-flight connect "
            "attempts\"}\n");
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(Call("DELETE", "/v1/home", session), "204 ");
  caller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  EXPECT_EQ(connected,
            "404 {\"error\":\"realm_not_found\",\"message\":\"realm not registered\"}\n");
}

// An owner that never answers: after 10 s the caller gets the addresses of the last
// heartbeat. Slow, so run with the slow tests only.
TEST_F(RealmServer, DISABLED_AConnectNobodyAnswersGetsTheLastAddressesAfterTenSeconds) {
  Start({});
  const std::string session = Register("home");
  EXPECT_EQ(Call("POST", "/v1/home/heartbeat", session, R"({"addresses":["198.51.100.8:443"]})"),
            "200 {\"ttl\":60}\n");
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(Call("POST", "/v1/home/connect", "realm-secret",
                 R"({"addresses":["203.0.113.5:5000"],"nonce":")" + kNonce + R"(","obfs":")" +
                     kObfs + R"("})"),
            "200 {\"addresses\":[\"198.51.100.8:443\"],\"nonce\":\"" + kNonce + "\",\"obfs\":\"" +
                kObfs + "\"}\n");
  const auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_GE(waited, 10s);
  EXPECT_LT(waited, 12s);
  // Its attempt is gone with it.
  EXPECT_EQ(
      Call("POST", "/v1/home/connects/" + kNonce, session, R"({"addresses":["198.51.100.9:443"]})"),
      "404 {\"error\":\"attempt_not_found\",\"message\":\"no pending attempt for nonce\"}\n");
}

TEST_F(RealmServer, BadRequestsGetTheirErrorBodies) {
  Start({});
  const std::string session = Register("x");
  const std::string other = Register("y");
  ASSERT_EQ(session.size(), 32u);
  auto error = [](int status, const std::string& code, const std::string& message) {
    return std::to_string(status) + " {\"error\":\"" + code + "\",\"message\":\"" + message +
           "\"}\n";
  };
  const std::string bad = "bad_request";
  std::string nine = R"({"addresses":[)";
  for (int i = 0; i < 9; ++i)
    nine += std::string(i ? "," : "") + "\"192.0.2.1:" + std::to_string(i) + "\"";
  nine += "]}";
  const std::string connect_body = R"({"addresses":["203.0.113.5:1"],"nonce":")";
  struct Case {
    std::string method, path, token, body, want;
  };
  const Case cases[] = {
      {"GET", "/v2/x", "", "", error(404, "not_found", "unknown path")},
      {"GET", "/v1/x/other", "", "", error(404, "not_found", "unknown path")},
      {"GET", "/v1/x/heartbeat", "", "", error(405, bad, "method not allowed")},
      {"PUT", "/v1/x", "", "", error(405, bad, "method not allowed")},
      {"POST", "/v1/-x", "realm-secret", "", error(400, bad, "invalid realm name")},
      {"POST", "/v1/a.b/connect", "realm-secret", "", error(400, bad, "invalid realm name")},
      {"POST", "/v1/" + std::string(65, 'a'), "realm-secret", "",
       error(400, bad, "invalid realm name")},
      {"POST", "/v1/z", "", R"({"addresses":["192.0.2.1:1"]})",
       error(401, "invalid_token", "invalid realm token")},
      {"POST", "/v1/z", "wrong", R"({"addresses":["192.0.2.1:1"]})",
       error(401, "invalid_token", "invalid realm token")},
      {"POST", "/v1/z", "realm-secret", "", error(400, bad, "invalid json")},
      {"POST", "/v1/z", "realm-secret", "{\"addresses\":", error(400, bad, "invalid json")},
      {"POST", "/v1/z", "realm-secret", R"({"addresses":"192.0.2.1:1"})",
       error(400, bad, "invalid json")},
      {"POST", "/v1/z", "realm-secret",
       R"({"addresses":["192.0.2.1:1"],"pad":")" + std::string(4096, ' ') + "\"}",
       error(400, bad, "invalid json")},
      {"POST", "/v1/z", "realm-secret", R"({"addresses":[]})",
       error(400, bad, "at least one address required")},
      {"POST", "/v1/z", "realm-secret", nine, error(400, bad, "too many addresses (max 8)")},
      {"POST", "/v1/z", "realm-secret", R"({"addresses":["example.com:443"]})",
       error(400, bad, "invalid address: example.com:443")},
      {"POST", "/v1/z", "realm-secret", R"({"addresses":["192.0.2.1:65536"]})",
       error(400, bad, "invalid address: 192.0.2.1:65536")},
      {"POST", "/v1/z", "realm-secret", R"({"addresses":["::1:443"]})",
       error(400, bad, "invalid address: ::1:443")},
      {"POST", "/v1/z", "realm-secret", R"({"addresses":["<b>:1"]})",
       error(400, bad, "invalid address: \\u003cb\\u003e:1")},
      {"POST", "/v1/x", "realm-secret", R"({"addresses":["192.0.2.1:1"]})",
       error(409, "realm_taken", "realm already registered")},
      {"DELETE", "/v1/x", other, "", error(401, "invalid_token", "invalid session token")},
      {"GET", "/v1/x/events", "", "", error(401, "invalid_token", "invalid session token")},
      {"POST", "/v1/x/heartbeat", "", "", error(401, "invalid_token", "invalid session token")},
      {"POST", "/v1/x/heartbeat", session, "", "200 {\"ttl\":60}\n"},
      {"POST", "/v1/x/heartbeat", session, R"({"addresses":null})", "200 {\"ttl\":60}\n"},
      {"POST", "/v1/x/heartbeat", session, R"({"addresses":[]})",
       error(400, bad, "at least one address required")},
      {"POST", "/v1/x/heartbeat", session, "[1]", error(400, bad, "invalid json")},
      {"POST", "/v1/nobody/connect", "realm-secret",
       connect_body + kNonce + R"(","obfs":")" + kObfs + "\"}",
       error(404, "realm_not_found", "realm not registered")},
      {"POST", "/v1/x/connect", "realm-secret",
       connect_body + kNonce.substr(1) + R"(","obfs":")" + kObfs + "\"}",
       error(400, bad, "nonce must be 32 hex characters")},
      {"POST", "/v1/x/connect", "realm-secret",
       connect_body + "g" + kNonce.substr(1) + R"(","obfs":")" + kObfs + "\"}",
       error(400, bad, "nonce must be valid hex")},
      {"POST", "/v1/x/connect", "realm-secret",
       connect_body + kNonce + R"(","obfs":")" + kObfs.substr(1) + "\"}",
       error(400, bad, "obfs must be 64 hex characters")},
      {"POST", "/v1/x/connect", session, connect_body + kNonce + R"(","obfs":")" + kObfs + "\"}",
       error(401, "invalid_token", "invalid realm token")},
      {"POST", "/v1/x/connects/abc", session, R"({"addresses":["192.0.2.1:1"]})",
       error(400, bad, "nonce must be 32 hex characters")},
      {"POST", "/v1/x/connects/" + kNonce, other, R"({"addresses":["192.0.2.1:1"]})",
       error(401, "invalid_token", "invalid session token")},
      {"POST", "/v1/x/connects/" + kNonce, session, R"({"addresses":["192.0.2.1:1"]})",
       error(404, "attempt_not_found", "no pending attempt for nonce")},
      // Accepted forms: IPv6 in brackets, port 0, a zone, upper-case hex, unknown keys.
      {"POST", "/v1/w", "realm-secret",
       R"({"Addresses":["[::1]:443","192.0.2.1:0","[fe80::1%eth0]:1"],"more":[1]} trailing)",
       "200"},
  };
  for (const Case& c : cases) {
    std::string got = Call(c.method, c.path, c.token, c.body);
    if (c.want == "200") got = got.substr(0, 3);
    EXPECT_EQ(got, c.want) << c.method << " " << c.path << " " << c.body.substr(0, 80);
  }
  // A header "Bearer " with nothing after it is no token.
  EXPECT_EQ(Call("DELETE", "/v1/x", "", "", "-H 'Authorization: Bearer '"),
            error(401, "invalid_token", "invalid session token"));
}

TEST_F(RealmServer, LimitsCountRealmsPerClientAddress) {
  Hysteria2RealmServer config;
  config.MaxRealms = 3;
  config.MaxRealmsPerIP = 2;
  config.TrustedProxyHeader = "X-Client";
  Start(config);
  const std::string from_a = "-H 'X-Client: 10.0.0.1:5555, 10.9.9.9'";
  const std::string from_b = "-H 'X-Client: ::ffff:10.0.0.2'";
  EXPECT_EQ(Register("a1", from_a).size(), 32u);
  const std::string a2 = Register("a2", from_a);
  EXPECT_EQ(a2.size(), 32u);
  EXPECT_EQ(Register("a3", from_a),
            "429 {\"error\":\"ip_limit_reached\",\"message\":\"per-ip realm limit reached\"}\n");
  EXPECT_EQ(Register("b1", from_b).size(), 32u);
  EXPECT_EQ(Register("b2", from_b),
            "429 {\"error\":\"realm_limit_reached\",\"message\":\"global realm limit "
            "reached\"}\n");
  // A realm given back makes room for its address again.
  EXPECT_EQ(Call("DELETE", "/v1/a2", a2), "204 ");
  EXPECT_EQ(Register("a3", from_a).size(), 32u);
}

TEST_F(RealmServer, ServesTheSameApiOverTls) {
  auto pair = component::ca::NewRandomTLSKeyPair("p256");
  ASSERT_TRUE(pair);
  Hysteria2RealmServer config;
  config.Certificate = pair->certificate_pem;
  config.PrivateKey = pair->key_pem;
  tls_ = true;
  Start(config);
  EXPECT_EQ(Register("secure").size(), 32u);
  // Plain HTTP on the TLS port gets no answer.
  const std::string plain = "http" + base_.substr(5);
  EXPECT_EQ(Shell("curl -s -m 5 -o /dev/null -w '%{http_code}' -X POST " + plain + "/v1/other"),
            "000");
}

}  // namespace
}  // namespace tarsel::listener::realm
