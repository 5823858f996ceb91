// Our ShadowTLS client and server with nginx as the handshake server: the camouflage handshake
// is a real TLS handshake with nginx (TLS 1.3 with session tickets, and TLS 1.2 for version 1
// and the strict-mode cases), the proxy stream carries a download from nginx's plain port, a
// visitor (curl, openssl) meets nginx itself, and tampered records are refused.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <random>
#include <thread>

#include "common/net/conn/run_for_test.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"
#include "transport/shadowtls/client.h"
#include "transport/shadowtls/record.h"
#include "transport/shadowtls/server_for_test.h"

namespace tarsel::transport::shadowtls {
namespace {

namespace asio = boost::asio;
namespace nt = nerovik::testing;
using testing::TestServer;

constexpr char kHost[] = "camouflage.nerovik.test";
constexpr char kPassword[] = "shadow-tls-interop-secret";
constexpr size_t kFileSize = 200 * 1024;

class ShadowTLSInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 rng(11);
    file_.resize(kFileSize);
    for (auto& ch : file_)
      ch = static_cast<char>(rng());
    dir_.Write("file", file_);
    dir_.Write("index.html", "camouflage site\n");
    nt::Shell(std::string("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes ") +
              "-days 1 -subj /CN=" + kHost + " -addext subjectAltName=DNS:" + kHost + " -keyout " +
              dir_.File("key.pem") + " -out " + dir_.File("cert.pem") + " 2>/dev/null");
    // TLS 1.3 session tickets travel after the handshake, where a version 2 client must not
    // take them for the server's data.
    nginx_.emplace(nt::NginxOptions{.root = dir_.Path(),
                                    .locations = "ssl_protocols TLSv1.2 TLSv1.3;\n"
                                                 "ssl_session_tickets on;",
                                    .certificate = dir_.File("cert.pem"),
                                    .key = dir_.File("key.pem")});
    nginx12_.emplace(nt::NginxOptions{.root = dir_.Path(),
                                      .locations = "ssl_protocols TLSv1.2;",
                                      .certificate = dir_.File("cert.pem"),
                                      .key = dir_.File("key.pem")});
    ASSERT_TRUE(nginx_->Ready()) << nginx_->ErrorLog();
    ASSERT_TRUE(nginx12_->Ready()) << nginx12_->ErrorLog();
    thread_ = std::thread([this] { ioc_.run(); });
  }
  void TearDown() override {
    for (auto& server : servers_)
      server->Stop();
    work_.reset();
    thread_.join();
    servers_.clear();
  }

  template <class T>
  T Run(conn::Task<T> task) {
    return asio::co_spawn(ioc_, std::move(task), asio::use_future).get();
  }

  ServerConfig Config(int version, uint16_t handshake_port, bool strict = false) {
    std::vector<User> users;
    if (version == 3) users = {{"nobody", "not-this-one"}, {"alice", kPassword}};
    Result<ServerConfig> config = NewServerConfig(
        version, kPassword, users,
        HandshakeConfig{"127.0.0.1:" + std::to_string(handshake_port), testing::LoopbackDial()},
        std::nullopt, strict, 0);
    EXPECT_TRUE(config.ok()) << config.error().text();
    return *config;
  }

  TestServer& Start(ServerConfig config, TestServer::Serve serve) {
    servers_.push_back(std::make_unique<TestServer>(ioc_, std::move(config), std::move(serve)));
    return *servers_.back();
  }

  ShadowTLSOption Option(int version) {
    ShadowTLSOption o;
    o.Password = kPassword;
    o.Host = kHost;
    o.SkipCertVerify = true;
    o.Version = version;
    return o;
  }

  // The stream of a ShadowTLS client to `server`, made by `dial`.
  using Dial = std::function<conn::Task<Result<conn::ConnPtr>>(conn::ConnPtr)>;
  conn::Task<Result<conn::ConnPtr>> Connect(uint16_t port, Dial dial) {
    Result<std::shared_ptr<conn::TcpConn>> raw =
        co_await conn::DialTcp({asio::ip::address_v4::loopback(), port});
    if (!raw) co_return raw.error();
    (*raw)->SetDeadline(conn::Clock::now() + std::chrono::seconds(20));
    Result<conn::ConnPtr> stream = co_await dial(*raw);
    if (!stream) (*raw)->Close();
    co_return stream;
  }

  // GET /file over `stream`; the body, or the error text.
  static conn::Task<std::string> Download(conn::ConnPtr stream) {
    const std::string request = "GET /file HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    conn::IoResult w = co_await stream->Write(conn::Bytes(request));
    if (w.err) co_return "write: " + w.err.text();
    std::string response;
    std::vector<uint8_t> buf(16 * 1024);
    for (;;) {
      conn::IoResult r = co_await stream->Read(buf);
      response.append(buf.begin(), buf.begin() + static_cast<long>(r.n));
      if (r.err) {
        if (!Is(r.err, conn::kEOF)) co_return "read: " + r.err.text();
        break;
      }
    }
    stream->Close();
    const size_t body = response.find("\r\n\r\n");
    co_return body == std::string::npos ? response : response.substr(body + 4);
  }

  nt::TempDir dir_{"shadowtls"};
  std::string file_;
  std::optional<nt::NginxServer> nginx_, nginx12_;
  asio::io_context ioc_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{
      ioc_.get_executor()};
  std::thread thread_;
  std::vector<std::unique_ptr<TestServer>> servers_;
};

// Every version, through its camouflage handshake with nginx, carries a download from nginx.
TEST_F(ShadowTLSInterop, EveryVersionCarriesADownload) {
  struct Case {
    int version;
    bool tls12_site;
  } cases[] = {{1, false}, {2, false}, {3, false}, {1, true}, {2, true}, {3, true}};
  for (const Case& c : cases) {
    const uint16_t site = c.tls12_site ? nginx12_->TlsPort() : nginx_->TlsPort();
    TestServer& server = Start(Config(c.version, site), TestServer::RelayTo(nginx_->Port()));
    const ShadowTLSOption option = Option(c.version);
    std::string body = Run([&]() -> conn::Task<std::string> {
      Result<conn::ConnPtr> stream = co_await Connect(server.Port(), [&](conn::ConnPtr raw) {
        return NewShadowTLS(context::cancel::Context::Background(), raw, option);
      });
      if (!stream) co_return "dial: " + stream.error().text();
      co_return co_await Download(*stream);
    }());
    EXPECT_EQ(body.size(), file_.size())
        << "version " << c.version << " tls12 " << c.tls12_site << ": " << body.substr(0, 200);
    EXPECT_TRUE(body == file_) << "version " << c.version;
  }
}

// The TLS 1.3 site sends its session tickets after the client's Finished, and a version 2
// server relays them before its own data: the client drops them, whether they reach it while it
// waits to read (they count into its tag then) or only after its first write.
TEST_F(ShadowTLSInterop, Version2DropsTheSiteSessionTickets) {
  const std::string s_client = nt::Shell(
      "sleep 1 | openssl s_client -tls1_3 -connect 127.0.0.1:" + std::to_string(nginx_->TlsPort()) +
      " -servername " + kHost + " 2>&1");
  ASSERT_NE(s_client.find("Post-Handshake New Session Ticket arrived"), std::string::npos)
      << "the site sends no session tickets:\n"
      << s_client;
  struct Case {
    const char* name;
    // Before its first write the client reads for this long (no data can come yet)...
    std::chrono::milliseconds read_first;
    // ...or merely waits this long, so the tickets are on their way before its tag.
    std::chrono::milliseconds wait_first;
  } cases[] = {
      {"tickets read before the first write", std::chrono::milliseconds(500), {}},
      {"tickets read after the first write", {}, std::chrono::milliseconds(500)},
  };
  TestServer& server = Start(Config(2, nginx_->TlsPort()), TestServer::RelayTo(nginx_->Port()));
  const ShadowTLSOption option = Option(2);
  for (const Case& c : cases) {
    std::string body = Run([&]() -> conn::Task<std::string> {
      Result<conn::ConnPtr> stream = co_await Connect(server.Port(), [&](conn::ConnPtr raw) {
        return NewShadowTLS(context::cancel::Context::Background(), raw, option);
      });
      if (!stream) co_return "dial: " + stream.error().text();
      if (c.read_first.count() > 0) {
        (*stream)->SetReadDeadline(conn::Clock::now() + c.read_first);
        std::vector<uint8_t> buf(1024);
        conn::IoResult r = co_await (*stream)->Read(buf);
        if (r.n > 0 || !Is(r.err, conn::kTimeout)) {
          co_return "early read: " + std::to_string(r.n) + " bytes, " + r.err.text();
        }
        (*stream)->SetReadDeadline(conn::Clock::now() + std::chrono::seconds(20));
      }
      if (c.wait_first.count() > 0) {
        asio::steady_timer wait(co_await asio::this_coro::executor, c.wait_first);
        co_await wait.async_wait(asio::use_awaitable);
      }
      co_return co_await Download(*stream);
    }());
    EXPECT_EQ(body.size(), file_.size()) << c.name << ": " << body.substr(0, 200);
    EXPECT_TRUE(body == file_) << c.name;
  }
  EXPECT_EQ(server.Errors(), std::vector<std::string>{});
}

// A visitor without the password meets nginx: curl verifies nginx's certificate for the
// camouflage name and gets its page, and a version 3 server reports the fallback. A version 2
// server forwards the visitor's records to the site until it gives up on a tag.
TEST_F(ShadowTLSInterop, VisitorIsRelayedToTheSite) {
  for (int version : {2, 3}) {
    SCOPED_TRACE("version " + std::to_string(version));
    const uint16_t site = version == 2 ? nginx12_->TlsPort() : nginx_->TlsPort();
    TestServer& server = Start(Config(version, site), TestServer::RelayTo(nginx_->Port()));
    const std::string port = std::to_string(server.Port());
    const std::string page = nt::Shell("curl -sS --max-time 20 --cacert " + dir_.File("cert.pem") +
                                       " --resolve " + kHost + ":" + port + ":127.0.0.1 https://" +
                                       kHost + ":" + port + "/index.html 2>&1");
    EXPECT_EQ(page, "camouflage site\n");
    const std::string subject =
        nt::Shell("echo | openssl s_client -connect 127.0.0.1:" + port + " -servername " + kHost +
                  " 2>/dev/null | openssl x509 -noout -subject");
    EXPECT_NE(subject.find(kHost), std::string::npos) << subject;
    if (version != 3) continue;
    for (int i = 0; i < 100 && server.Errors().size() < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::vector<std::string> errors = server.Errors();
    ASSERT_EQ(errors.size(), 2u);
    for (const std::string& e : errors)
      EXPECT_EQ(e, "shadow-tls: connection relayed to fallback");
  }
}

// Strict mode wants a TLS 1.3 site: before a TLS 1.2-only nginx the strict client refuses
// after the handshake, and the strict server relays it like a visitor.
TEST_F(ShadowTLSInterop, StrictModeRefusesTLS12Site) {
  TestServer& server =
      Start(Config(3, nginx12_->TlsPort(), true), TestServer::RelayTo(nginx_->Port()));
  Result<TLSHandshakeFunc> handshake = NewFingerprintHandshake(Option(3));
  ASSERT_TRUE(handshake.ok());
  Result<Client> strict = Client::New(3, kPassword, true, *handshake);
  ASSERT_TRUE(strict.ok());
  std::string error = Run([&]() -> conn::Task<std::string> {
    Result<conn::ConnPtr> stream = co_await Connect(server.Port(), [&](conn::ConnPtr raw) {
      return strict->DialContextConn(context::cancel::Context::Background(), raw);
    });
    co_return stream ? "connected" : stream.error().text();
  }());
  EXPECT_EQ(error, "shadow-tls: TLS 1.3 is not supported");
}

// Version 3 against nginx directly: the site's first encrypted record carries no tag.
TEST_F(ShadowTLSInterop, Version3WithoutShadowTLSServerFails) {
  const ShadowTLSOption option = Option(3);
  std::string error = Run([&]() -> conn::Task<std::string> {
    Result<conn::ConnPtr> stream = co_await Connect(nginx_->TlsPort(), [&](conn::ConnPtr raw) {
      return NewShadowTLS(context::cancel::Context::Background(), raw, option);
    });
    co_return stream ? "connected" : stream.error().text();
  }());
  EXPECT_NE(error.find("shadow-tls v3: HMAC mismatch, possible data corruption"), std::string::npos)
      << error;
}

// Between client and server a relay flips one bit of the client's second data record: the
// server refuses it and answers with an alert, after the first record went through.
TEST_F(ShadowTLSInterop, FlippedBitIsRefused) {
  std::string received;
  TestServer& server = Start(Config(3, nginx_->TlsPort()),
                             [&](conn::ConnPtr stream, TestServer& self) -> conn::Task<void> {
                               std::vector<uint8_t> buf(1024);
                               for (;;) {
                                 conn::IoResult r = co_await stream->Read(buf);
                                 received.append(buf.begin(), buf.begin() + static_cast<long>(r.n));
                                 if (r.err) {
                                   self.Record(r.err.text());
                                   break;
                                 }
                               }
                               stream->Close();
                             });
  // The tampering relay: records pass whole; the third application-data record from the client
  // (after its TLS Finished and its first data record) gets one bit flipped.
  asio::ip::tcp::acceptor relay(ioc_, {asio::ip::address_v4::loopback(), 0});
  const uint16_t relay_port = relay.local_endpoint().port();
  asio::co_spawn(
      ioc_,
      [&]() -> conn::Task<void> {
        auto socket = co_await relay.async_accept(asio::use_awaitable);
        auto client = std::make_shared<conn::TcpConn>(std::move(socket));
        Result<std::shared_ptr<conn::TcpConn>> upstream =
            co_await conn::DialTcp({asio::ip::address_v4::loopback(), server.Port()});
        if (!upstream) co_return;
        conn::ConnPtr up = *upstream;
        auto forward = [&](conn::ConnPtr from, conn::ConnPtr to, bool tamper) -> conn::Task<void> {
          int data_records = 0;
          for (;;) {
            Result<Bytes> r = co_await ReadFrame(*from);
            if (!r) break;
            if (tamper && (*r)[0] == kApplicationData && ++data_records == 3) r->back() ^= 0x01;
            if ((co_await to->Write(*r)).err) break;
          }
          to->CloseWrite();
        };
        using namespace boost::asio::experimental::awaitable_operators;
        co_await (forward(client, up, true) && forward(up, client, false));
      },
      asio::detached);

  const ShadowTLSOption option = Option(3);
  std::string result = Run([&]() -> conn::Task<std::string> {
    Result<conn::ConnPtr> stream = co_await Connect(relay_port, [&](conn::ConnPtr raw) {
      return NewShadowTLS(context::cancel::Context::Background(), raw, option);
    });
    if (!stream) co_return "dial: " + stream.error().text();
    co_await (*stream)->Write(conn::Bytes("intact"));
    co_await (*stream)->Write(conn::Bytes("tampered"));
    std::vector<uint8_t> buf(64);
    conn::IoResult r = co_await (*stream)->Read(buf);
    (*stream)->Close();
    co_return r.err.text();
  }());
  // The server's alert record fails the client's tag check in turn.
  EXPECT_EQ(result, "shadow-tls: remote alert: use of closed network connection");
  for (int i = 0; i < 100 && server.Errors().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(received, "intact");
  EXPECT_EQ(server.Errors(),
            std::vector<std::string>{"shadow-tls: application data verification failed"});
  Run([&]() -> conn::Task<int> {
    relay.close();
    co_return 0;
  }());
}

}  // namespace
}  // namespace tarsel::transport::shadowtls
