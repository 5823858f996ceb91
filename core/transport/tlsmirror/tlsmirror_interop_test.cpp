// Our TLSMirror client and server with nginx as the site: the carrier is a real TLS session of
// the client's OpenSSL with nginx (TLS 1.3, and TLS 1.2 with ECDHE-RSA-AES128-GCM-SHA256 as an
// explicit-nonce suite), the hidden stream echoes through the server, and a tap between the two
// ends reads everything on the line as well-formed TLS records. With watermarking, a record the
// tap drops or sends twice reaches nginx as a broken record, and nginx ends the session: the
// client's reads fail before their deadline, and what they gave before is exactly what was sent.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>

#include "common/net/conn/errors.h"
#include "common/net/conn/run_for_test.h"
#include "common/net/conn/tcp_conn.h"
#include "component/ca/keypair.h"
#include "component/ca/tls_config.h"
#include "component/tls/client.h"
#include "component/tls/server_config.h"
#include "context/cancel/context.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "transport/tlsmirror/dial.h"
#include "transport/tlsmirror/enrollment.h"
#include "transport/tlsmirror/server.h"
#include "transport/tlsmirror/tls_record.h"

namespace tarsel::transport::tlsmirror {
namespace {

namespace asio = boost::asio;
namespace nt = nerovik::testing;

constexpr char kSiteHost[] = "site.tlsmirror.test";
constexpr char kSiteKey[] = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
constexpr uint16_t kGcmSuite = 0xC02F;

enum class Tamper { kNone, kDrop, kRepeat };

// What went over the line in each direction, and what the tap did to the client's records.
struct TapLine {
  std::vector<uint8_t> c2s;
  std::vector<uint8_t> s2c;
};

// Copies the client's bytes record by record and applies `tamper` to its application-data
// record number `at` (counted from 0); the server's bytes go back unchanged.
conn::Task<void> TapClientRecords(conn::ConnPtr from, conn::ConnPtr to, Tamper tamper, int at,
                                  std::shared_ptr<TapLine> line) {
  std::vector<uint8_t> pending;
  std::vector<uint8_t> buffer(64 * 1024);
  int application_data = 0;
  for (;;) {
    const conn::IoResult r = co_await from->Read(buffer);
    pending.insert(pending.end(), buffer.begin(), buffer.begin() + static_cast<long>(r.n));
    line->c2s.insert(line->c2s.end(), buffer.begin(), buffer.begin() + static_cast<long>(r.n));
    for (;;) {
      Record record;
      auto used = ParseRecord(pending, record);
      if (!used.ok() || !*used) break;
      std::vector<uint8_t> out(pending.begin(), pending.begin() + static_cast<long>(**used));
      pending.erase(pending.begin(), pending.begin() + static_cast<long>(**used));
      int copies = 1;
      if (record.type == kApplicationDataType && application_data++ == at) {
        copies = tamper == Tamper::kDrop ? 0 : tamper == Tamper::kRepeat ? 2 : 1;
      }
      for (int i = 0; i < copies; ++i) {
        if ((co_await to->Write(out)).err) co_return;
      }
    }
    if (r.err) break;
  }
  (void)to->Close();
}

conn::Task<void> CopyServerBytes(conn::ConnPtr from, conn::ConnPtr to,
                                 std::shared_ptr<TapLine> line) {
  std::vector<uint8_t> buffer(64 * 1024);
  for (;;) {
    const conn::IoResult r = co_await from->Read(buffer);
    line->s2c.insert(line->s2c.end(), buffer.begin(), buffer.begin() + static_cast<long>(r.n));
    if (r.n > 0) {
      const conn::IoResult w = co_await to->Write(std::span(buffer).first(r.n));
      if (w.err) break;
    }
    if (r.err) break;
  }
  (void)to->Close();
}

// Whether `bytes` is a sequence of whole TLS records; their types go to `types`.
bool WellFormedRecords(std::span<const uint8_t> bytes, std::vector<uint8_t>* types) {
  while (!bytes.empty()) {
    Record record;
    auto used = ParseRecord(bytes, record);
    if (!used.ok() || !*used) return false;
    types->push_back(record.type);
    bytes = bytes.subspan(**used);
  }
  return true;
}

class TLSMirrorInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("index.html", "mirrored site\n");
    dir_.Write("big", std::string(8 << 20, 'b'));
    // RSA, so that the TLS 1.2 site can speak ECDHE-RSA-AES128-GCM-SHA256.
    nt::Shell(std::string("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=") +
              kSiteHost + " -keyout '" + dir_.File("key.pem") + "' -out '" + dir_.File("cert.pem") +
              "' 2>/dev/null");
    nginx13_.emplace(nt::NginxOptions{.root = dir_.Path(),
                                      .locations = "ssl_protocols TLSv1.3;",
                                      .certificate = dir_.File("cert.pem"),
                                      .key = dir_.File("key.pem"),
                                      .http2 = true,
                                      .access_log = true});
    nginx12_.emplace(nt::NginxOptions{.root = dir_.Path(),
                                      .locations = "ssl_protocols TLSv1.2;\n"
                                                   "ssl_ciphers ECDHE-RSA-AES128-GCM-SHA256;",
                                      .certificate = dir_.File("cert.pem"),
                                      .key = dir_.File("key.pem"),
                                      .access_log = true});
    ASSERT_TRUE(nginx13_->Ready()) << nginx13_->ErrorLog();
    ASSERT_TRUE(nginx12_->Ready()) << nginx12_->ErrorLog();
    thread_ = std::thread([this] { ioc_.run(); });
  }
  void TearDown() override {
    work_.reset();
    ioc_.stop();
    if (thread_.joinable()) thread_.join();
  }

  template <class T>
  T Run(conn::Task<T> task) {
    return asio::co_spawn(ioc_, std::move(task), asio::use_future).get();
  }

  // One TLSMirror server connection in front of `site`, whose hidden stream echoes; returns
  // the port of the tap in front of it.
  conn::Task<uint16_t> StartServerAndTap(uint16_t site, Config config, Tamper tamper, int at,
                                         std::shared_ptr<TapLine> line) {
    auto ex = co_await asio::this_coro::executor;
    auto server = std::make_shared<asio::ip::tcp::acceptor>(
        ex, asio::ip::tcp::endpoint{asio::ip::address_v4::loopback(), 0});
    auto tap = std::make_shared<asio::ip::tcp::acceptor>(
        ex, asio::ip::tcp::endpoint{asio::ip::address_v4::loopback(), 0});
    const uint16_t server_port = server->local_endpoint().port();
    asio::co_spawn(
        ex,
        [server, site, config]() -> conn::Task<void> {
          auto accepted =
              std::make_shared<conn::TcpConn>(co_await server->async_accept(asio::use_awaitable));
          auto camouflage = co_await conn::DialTcp({asio::ip::address_v4::loopback(), site});
          if (!camouflage) co_return;
          auto hidden = co_await ServeConnReady(context::cancel::Context::Background(), accepted,
                                                *camouflage, config);
          if (!hidden) co_return;
          std::vector<uint8_t> buffer(64 * 1024);
          for (;;) {
            const conn::IoResult r = co_await (*hidden)->Read(buffer);
            if (r.n > 0) {
              const conn::IoResult w = co_await (*hidden)->Write(std::span(buffer).first(r.n));
              if (w.err) break;
            }
            if (r.err) break;
          }
          (void)(*hidden)->Close();
        },
        asio::detached);
    asio::co_spawn(
        ex,
        [tap, server_port, tamper, at, line]() -> conn::Task<void> {
          auto client =
              std::make_shared<conn::TcpConn>(co_await tap->async_accept(asio::use_awaitable));
          auto upstream = co_await conn::DialTcp({asio::ip::address_v4::loopback(), server_port});
          if (!upstream) co_return;
          asio::co_spawn(client->get_executor(), CopyServerBytes(*upstream, client, line),
                         asio::detached);
          co_await TapClientRecords(client, *upstream, tamper, at, line);
        },
        asio::detached);
    co_return tap->local_endpoint().port();
  }

  // Lets the tap see the last bytes of a closed session before the test reads what it saw.
  void Settle() {
    Run([]() -> conn::Task<int> {
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(300));
      co_await timer.async_wait(asio::use_awaitable);
      co_return 0;
    }());
  }

  // `carrier_request` goes to the site over the real session right after its handshake.
  // `alpn` is what the carrier's handshake offers.
  static conn::Task<Result<std::shared_ptr<HiddenConn>>> DialThrough(
      uint16_t port, Config config, std::string carrier_request = "",
      std::vector<std::string> alpn = {}) {
    auto raw = co_await conn::DialTcp({asio::ip::address_v4::loopback(), port});
    if (!raw) co_return raw.error();
    auto base = std::make_shared<component::ca::TLSConfig>();
    base->ServerName = kSiteHost;
    base->InsecureSkipVerify = true;
    base->NextProtos = alpn;
    component::ca::Option option;
    option.TLSConfig = base;
    auto tls_config = component::ca::GetTLSConfig(option);
    if (!tls_config) co_return tls_config.error();
    CarrierHandshake handshake = [tls_config = *tls_config, carrier_request](
                                     context::ContextPtr ctx,
                                     conn::ConnPtr end) -> conn::Task<Result<CarrierSession>> {
      auto client = component::tls::Client(end, tls_config);
      if (!client) co_return client.error();
      if (Error err = co_await (*client)->HandshakeContext(ctx)) co_return err;
      if (!carrier_request.empty()) {
        const conn::IoResult w = co_await (*client)->Write(conn::Bytes(carrier_request));
        if (w.err) co_return w.err;
      }
      co_return CarrierSession{*client, (*client)->NegotiatedProtocol()};
    };
    co_return co_await Dial(context::cancel::Context::Background(), *raw, config, handshake);
  }

  nt::TempDir dir_{"tlsmirror-interop"};
  std::optional<nt::NginxServer> nginx13_, nginx12_;
  asio::io_context ioc_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{
      ioc_.get_executor()};
  std::thread thread_;
};

// Messages of 1000 bytes, each a byte value of its own and each a hidden record, all written
// before the echo is read back, so records keep coming after one the tap changed.
struct EchoOutcome {
  std::string dial_error;
  std::vector<uint8_t> sent;
  std::vector<uint8_t> echoed;
  Error read_error;
};

// `close` ends the hidden connection, and with it the session, once the echo is back.
conn::Task<EchoOutcome> EchoMessages(Result<std::shared_ptr<HiddenConn>> hidden, int messages,
                                     bool close = true) {
  EchoOutcome out;
  if (!hidden) {
    out.dial_error = hidden.error().text();
    co_return out;
  }
  auto& c = *hidden;
  for (int i = 0; i < messages; ++i) {
    const std::vector<uint8_t> message(1000, static_cast<uint8_t>('a' + i));
    out.sent.insert(out.sent.end(), message.begin(), message.end());
    if (Error err = (co_await c->Write(message)).err) {
      out.read_error = err;
      co_return out;
    }
  }
  (void)c->SetReadDeadline(conn::Clock::now() + std::chrono::seconds(10));
  std::vector<uint8_t> buffer(out.sent.size());
  while (out.echoed.size() < out.sent.size()) {
    const conn::IoResult r = co_await c->Read(buffer);
    out.echoed.insert(out.echoed.end(), buffer.begin(), buffer.begin() + static_cast<long>(r.n));
    if (r.err) {
      out.read_error = r.err;
      break;
    }
  }
  if (close) (void)c->Close();
  co_return out;
}

TEST_F(TLSMirrorInterop, HiddenStreamRidesARealSessionWithNginx) {
  struct Case {
    const char* name;
    bool tls12;
    bool watermark_and_padding;
  } cases[] = {
      {"TLS 1.3", false, false},
      {"TLS 1.2 explicit nonce", true, false},
      {"TLS 1.3 watermark and padding", false, true},
      {"TLS 1.2 watermark and padding", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    config.primary_key = kSiteKey;
    if (c.tls12) config.explicit_nonce_cipher_suites = {kGcmSuite};
    config.sequence_watermarking_enabled = c.watermark_and_padding;
    config.transport_layer_padding = c.watermark_and_padding;
    auto line = std::make_shared<TapLine>();
    const uint16_t site = c.tls12 ? nginx12_->TlsPort() : nginx13_->TlsPort();
    const EchoOutcome outcome = Run([&]() -> conn::Task<EchoOutcome> {
      const uint16_t tap = co_await StartServerAndTap(site, config, Tamper::kNone, 0, line);
      co_return co_await EchoMessages(co_await DialThrough(tap, config), 6);
    }());
    ASSERT_EQ(outcome.dial_error, "");
    EXPECT_FALSE(outcome.read_error) << outcome.read_error.text();
    EXPECT_TRUE(outcome.echoed == outcome.sent) << outcome.echoed.size();
    Settle();
    std::vector<uint8_t> c2s_types, s2c_types;
    ASSERT_TRUE(WellFormedRecords(line->c2s, &c2s_types));
    ASSERT_TRUE(WellFormedRecords(line->s2c, &s2c_types));
    ASSERT_FALSE(c2s_types.empty());
    ASSERT_FALSE(s2c_types.empty());
    EXPECT_EQ(c2s_types.front(), kHandshakeType);
    EXPECT_EQ(s2c_types.front(), kHandshakeType);
    if (c.tls12) {
      // The first hidden record of each direction carries the explicit nonce 1; nginx's own
      // records never reach this far without a handshake first.
      std::span<const uint8_t> rest(line->c2s);
      bool found = false;
      while (!rest.empty() && !found) {
        Record record;
        auto used = ParseRecord(rest, record);
        rest = rest.subspan(**used);
        if (record.type != kApplicationDataType) continue;
        found = true;
        EXPECT_EQ(std::vector<uint8_t>(record.fragment.begin(), record.fragment.begin() + 8),
                  (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 1}));
      }
      EXPECT_TRUE(found);
    }
  }
}

TEST_F(TLSMirrorInterop, WatermarkedRecordDroppedOrAddedEndsTheSession) {
  struct Case {
    const char* name;
    Tamper tamper;
  } cases[] = {{"dropped", Tamper::kDrop}, {"added", Tamper::kRepeat}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    config.primary_key = kSiteKey;
    config.sequence_watermarking_enabled = true;
    auto line = std::make_shared<TapLine>();
    // Record 0 of the client is its encrypted Finished; 3 is its third hidden message.
    const EchoOutcome outcome = Run([&]() -> conn::Task<EchoOutcome> {
      const uint16_t tap =
          co_await StartServerAndTap(nginx13_->TlsPort(), config, c.tamper, 3, line);
      co_return co_await EchoMessages(co_await DialThrough(tap, config), 6);
    }());
    ASSERT_EQ(outcome.dial_error, "");
    // The session ended under the reader; it did not merely wait for its deadline.
    ASSERT_TRUE(outcome.read_error);
    EXPECT_FALSE(Is(outcome.read_error, conn::kTimeout)) << outcome.read_error.text();
    Settle();
    ASSERT_LT(outcome.echoed.size(), outcome.sent.size());
    EXPECT_TRUE(std::equal(outcome.echoed.begin(), outcome.echoed.end(), outcome.sent.begin()));
    // nginx saw records that were neither hidden nor its session's and closed with an alert (in
    // TLS 1.3 an encrypted record); the tap saw its side end.
    std::vector<uint8_t> s2c_types;
    EXPECT_TRUE(WellFormedRecords(line->s2c, &s2c_types));
  }
}

// The site keeps sending on the real session (here an 8 MiB page the carrier asked for) while
// the hidden stream runs: what it sends is read and dropped on the client, so the relay's queue
// towards the local TLS client never fills and the server's hidden records keep coming.
TEST_F(TLSMirrorInterop, SiteTrafficOnTheCarrierDoesNotStallTheHiddenStream) {
  Config config;
  config.primary_key = kSiteKey;
  auto line = std::make_shared<TapLine>();
  const std::string request = std::string("GET /big HTTP/1.1\r\nHost: ") + kSiteHost + "\r\n\r\n";
  const EchoOutcome outcome = Run([&]() -> conn::Task<EchoOutcome> {
    const uint16_t tap =
        co_await StartServerAndTap(nginx13_->TlsPort(), config, Tamper::kNone, 0, line);
    auto hidden = co_await DialThrough(tap, config, request);
    // Let the page fill every buffer on the way before the hidden stream starts.
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(500));
    co_await timer.async_wait(asio::use_awaitable);
    std::shared_ptr<HiddenConn> kept = hidden.ok() ? *hidden : nullptr;
    EchoOutcome echoed = co_await EchoMessages(std::move(hidden), 6, false);
    // Closing the hidden connection ends the session: the rest of the page, which may still
    // be on its way on a slow or busy machine, gets up to 30 s before.
    for (int i = 0; i < 300 && line->s2c.size() <= size_t{8 << 20}; ++i) {
      timer.expires_after(std::chrono::milliseconds(100));
      co_await timer.async_wait(asio::use_awaitable);
    }
    if (kept) (void)kept->Close();
    co_return echoed;
  }());
  ASSERT_EQ(outcome.dial_error, "");
  EXPECT_FALSE(outcome.read_error) << outcome.read_error.text();
  EXPECT_TRUE(outcome.echoed == outcome.sent) << outcome.echoed.size();
  Settle();
  EXPECT_GT(line->s2c.size(), size_t{8 << 20});
}

// The control service as the listener's enrollment tunnel serves it, on a loopback pair in
// place of the second proxied connection.
EnrollmentDialer LoopbackEnrollmentDialer() {
  return [](context::ContextPtr, std::string, std::string,
            DialMarks) -> conn::Task<Result<conn::ConnPtr>> {
    auto [client, server] = co_await conn::TcpPair();
    asio::co_spawn(
        server->get_executor(),
        [server = conn::ConnPtr(server)]() -> conn::Task<void> {
          (void)co_await ServeEnrollmentControlConnection(context::cancel::Context::Background(),
                                                          server, kSiteKey);
        },
        asio::detached);
    co_return conn::ConnPtr(client);
  };
}

// The client confirms over the control exchange that its mirrored session with nginx is one
// the server relays; a server without enrolment registers nothing, and the dial fails.
TEST_F(TLSMirrorInterop, EnrolmentConfirmsTheMirroredSession) {
  struct Case {
    const char* name;
    bool tls12;
    bool server_enrols;
    std::string dial_error;
  } cases[] = {
      {"TLS 1.3", false, true, ""},
      {"TLS 1.2 explicit nonce", true, true, ""},
      {"server without enrolment", false, false, "tlsmirror: connection enrollment failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config server_config;
    server_config.primary_key = kSiteKey;
    if (c.tls12) server_config.explicit_nonce_cipher_suites = {kGcmSuite};
    if (c.server_enrols) server_config.connection_enrolment = ConnectionEnrolment{};
    Config client_config = server_config;
    client_config.connection_enrolment = ConnectionEnrolment{};
    client_config.enrollment_dialer = LoopbackEnrollmentDialer();
    auto line = std::make_shared<TapLine>();
    const uint16_t site = c.tls12 ? nginx12_->TlsPort() : nginx13_->TlsPort();
    const EchoOutcome outcome = Run([&]() -> conn::Task<EchoOutcome> {
      const uint16_t tap = co_await StartServerAndTap(site, server_config, Tamper::kNone, 0, line);
      co_return co_await EchoMessages(co_await DialThrough(tap, client_config), 6);
    }());
    ASSERT_EQ(outcome.dial_error, c.dial_error);
    if (c.dial_error.empty()) {
      EXPECT_FALSE(outcome.read_error) << outcome.read_error.text();
      EXPECT_TRUE(outcome.echoed == outcome.sent) << outcome.echoed.size();
    }
  }
}

// Step 0 fetches the page and lets the hidden connection out; step 1 fetches it again after
// at least 100 ms and goes back.
TrafficGenerator LoopingPagePlan() {
  TrafficStep page;
  page.host = kSiteHost;
  page.path = "/index.html";
  TrafficGenerator plan{{page, page}};
  plan.steps[0].connection_ready = true;
  plan.steps[1].wait_time.base_nanoseconds = 100 * 1000 * 1000;
  plan.steps[1].next_step = {{1, 0}};
  return plan;
}

size_t CountOf(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++n;
  return n;
}

// The looping plan keeps asking nginx for its page over the real session, in the protocol the
// session agreed on, while the hidden stream echoes beside it.
TEST_F(TLSMirrorInterop, LoopingCarrierPlanRunsBesideTheHiddenStream) {
  struct Case {
    const char* name;
    bool tls12;
    std::vector<std::string> alpn;
    std::string logged;
  } cases[] = {
      {"HTTP/2 on TLS 1.3", false, {"h2", "http/1.1"}, "\"GET /index.html HTTP/2.0\""},
      {"HTTP/1.1 on TLS 1.2", true, {}, "\"GET /index.html HTTP/1.1\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    config.primary_key = kSiteKey;
    if (c.tls12) config.explicit_nonce_cipher_suites = {kGcmSuite};
    Config client_config = config;
    client_config.embedded_traffic_generator = LoopingPagePlan();
    nt::NginxServer& site = c.tls12 ? *nginx12_ : *nginx13_;
    const size_t before = CountOf(site.AccessLog(), c.logged);
    auto line = std::make_shared<TapLine>();
    const EchoOutcome outcome = Run([&]() -> conn::Task<EchoOutcome> {
      const uint16_t tap =
          co_await StartServerAndTap(site.TlsPort(), config, Tamper::kNone, 0, line);
      auto hidden = co_await DialThrough(tap, client_config, "", c.alpn);
      // Long enough for several rounds of the plan.
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(700));
      co_await timer.async_wait(asio::use_awaitable);
      co_return co_await EchoMessages(std::move(hidden), 6);
    }());
    ASSERT_EQ(outcome.dial_error, "");
    EXPECT_FALSE(outcome.read_error) << outcome.read_error.text();
    EXPECT_TRUE(outcome.echoed == outcome.sent) << outcome.echoed.size();
    Settle();
    EXPECT_GE(CountOf(site.AccessLog(), c.logged) - before, 3u) << site.AccessLog();
  }
}

// A camouflage site of the test's own: "/ok" gets a short page; "/broken" gets an answer our
// HTTP reader refuses (two different lengths), followed by `flood` bytes more on the session.
conn::Task<void> ServeBrokenSite(std::shared_ptr<asio::ip::tcp::acceptor> acceptor,
                                 component::tls::ServerContextPtr tls, size_t flood) {
  auto accepted =
      std::make_shared<conn::TcpConn>(co_await acceptor->async_accept(asio::use_awaitable));
  auto server = component::tls::Server(accepted, tls);
  if (!server) co_return;
  if (Error err = co_await (*server)->HandshakeContext(nullptr)) co_return;
  std::string pending;
  std::vector<uint8_t> buffer(16 * 1024);
  for (;;) {
    const conn::IoResult r = co_await (*server)->Read(buffer);
    pending.append(buffer.begin(), buffer.begin() + static_cast<long>(r.n));
    if (r.err) co_return;
    for (size_t end = pending.find("\r\n\r\n"); end != std::string::npos;
         end = pending.find("\r\n\r\n")) {
      const std::string request = pending.substr(0, end);
      pending.erase(0, end + 4);
      if (request.rfind("GET /ok ", 0) == 0) {
        const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        if ((co_await (*server)->Write(conn::Bytes(ok))).err) co_return;
        continue;
      }
      const std::string broken =
          "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n";
      if ((co_await (*server)->Write(conn::Bytes(broken))).err) co_return;
      const std::vector<uint8_t> chunk(64 * 1024, 'f');
      for (size_t sent = 0; sent < flood; sent += chunk.size()) {
        if ((co_await (*server)->Write(chunk)).err) co_return;
      }
    }
  }
}

// Step 1 fails on a broken answer while the site keeps sending on the real session. The
// client goes on reading and dropping what the site sends, so the relay's queue towards the
// local TLS client drains and the server's hidden records, queued behind the site's, arrive.
TEST_F(TLSMirrorInterop, FailingCarrierStepLeavesTheHiddenStreamWorking) {
  auto loader = component::ca::NewTLSKeyPairLoader(dir_.Read("cert.pem"), dir_.Read("key.pem"));
  ASSERT_TRUE(loader);
  component::tls::ServerConfig site_config;
  site_config.Certificate = *loader;
  auto site_tls = component::tls::ServerContext::New(std::move(site_config));
  ASSERT_TRUE(site_tls);
  Config config;
  config.primary_key = kSiteKey;
  Config client_config = config;
  TrafficStep ok;
  ok.host = kSiteHost;
  ok.path = "/ok";
  ok.connection_ready = true;
  TrafficStep broken = ok;
  broken.path = "/broken";
  broken.connection_ready = false;
  client_config.embedded_traffic_generator = TrafficGenerator{{ok, broken}};
  auto line = std::make_shared<TapLine>();
  const EchoOutcome outcome = Run([&]() -> conn::Task<EchoOutcome> {
    auto ex = co_await asio::this_coro::executor;
    auto site = std::make_shared<asio::ip::tcp::acceptor>(
        ex, asio::ip::tcp::endpoint{asio::ip::address_v4::loopback(), 0});
    asio::co_spawn(ex, ServeBrokenSite(site, *site_tls, size_t{16} << 20), asio::detached);
    const uint16_t tap =
        co_await StartServerAndTap(site->local_endpoint().port(), config, Tamper::kNone, 0, line);
    auto hidden = co_await DialThrough(tap, client_config);
    // Let the flood fill every buffer on the way before the hidden stream starts.
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(500));
    co_await timer.async_wait(asio::use_awaitable);
    co_return co_await EchoMessages(std::move(hidden), 6);
  }());
  ASSERT_EQ(outcome.dial_error, "");
  EXPECT_FALSE(outcome.read_error) << outcome.read_error.text();
  EXPECT_TRUE(outcome.echoed == outcome.sent) << outcome.echoed.size();
}

}  // namespace
}  // namespace tarsel::transport::tlsmirror
