// The HTTP server against curl (HTTP/1.1 and HTTP/2 with prior knowledge, both over TLS as ALPN
// chose) and nghttp.
#include "component/httpserver/server.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>

#include "common/net/conn/errors.h"
#include "common/net/conn/tcp_conn.h"
#include "component/ca/keypair.h"
#include "component/tls/server_config.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace tarsel::component::httpserver {
namespace {
namespace asio = boost::asio;
using common::net::conn::kEOF;
using common::net::conn::Task;
using nerovik::testing::FindProgram;
using nerovik::testing::Shell;

// "/hello" answers which protocol carried it; "/echo" sends the body back as it arrives.
Task<void> Answer(http2::ServerRequest& request, http2::ResponseWriter& response) {
  // The echo holds one chunk of at most 40000 bytes and reads again only after the previous write
  // is done, so memory stays flat however long the body is.
  if (request.path == "/echo") {
    std::vector<uint8_t> chunk(40000);
    for (;;) {
      auto r = co_await request.body->Read(chunk);
      // The bytes of a read are echoed before its error is looked at, so a read that brings both
      // loses no tail.
      if (r.n > 0) {
        auto w = co_await response.Write({chunk.data(), r.n});
        if (w.err) co_return;
      }
      // Apart from a failed write this is the only way out of the loop, so the end of the body too
      // has to arrive as an error.
      if (r.err) co_return;
    }
  }
  if (request.path == "/hello") {
    response.Header().emplace_back("Content-Type", "text/plain");
    std::string text = "hello over HTTP/" + std::to_string(request.proto_major) + " " +
                       request.method + " " + request.authority;
    // The write gets a view of `text`, which lives in the coroutine frame and so outlasts the
    // suspension.
    co_await response.Write({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    co_return;
  }
  co_await response.WriteHeader(404);
}

// `conn` is taken by value so that the coroutine frame keeps the connection alive; `options` is
// only pointed to and must outlive every connection.
Task<void> Serve(common::net::conn::ConnPtr conn, const ServerOptions* options) {
  co_await ServeConn(conn, Answer, *options);
}

// Ends at the first accept error, which as_tuple delivers as a value instead of an exception. Each
// connection runs in a coroutine of its own, so a slow client does not hold up the next accept.
Task<void> AcceptLoop(asio::ip::tcp::acceptor* acceptor, const ServerOptions* options) {
  for (;;) {
    auto accepted = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
    if (std::get<0>(accepted)) co_return;
    auto socket = std::move(std::get<1>(accepted));
    auto conn = std::make_shared<common::net::conn::TcpConn>(std::move(socket));
    asio::co_spawn(acceptor->get_executor(), Serve(conn, options), asio::detached);
  }
}

// The engine's TLS server offering h2 and http/1.1: the router hands the stream on by ALPN.
Task<Result<TlsAccepted>> AcceptTls(common::net::conn::ConnPtr raw,
                                    component::tls::ServerContextPtr context) {
  auto tls = component::tls::Server(raw, context);
  if (!tls.ok()) co_return tls.error();
  if (Error err = co_await (*tls)->HandshakeContext(nullptr)) co_return err;
  // The protocol is read only after the handshake, because ALPN is settled during it.
  co_return TlsAccepted{*tls, (*tls)->NegotiatedProtocol()};
}

// The server runs on `thread_` while the test body blocks in shell commands. `work_` and
// `acceptor_` are built on `ioc_`, so they are declared after it and destroyed before it.
class HttpServerInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (FindProgram("curl").empty() || FindProgram("nghttp").empty())
      GTEST_SKIP() << "curl or nghttp (nghttp2-client) not installed";
    // The certificate is self-signed and made anew for each test, so no client trusts it by
    // itself; the key has no passphrase, so it loads without a prompt.
    Shell(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 "
        "-subj /CN=router.test -keyout " +
        dir_.File("key.pem") + " -out " + dir_.File("cert.pem") + " 2>/dev/null");
    auto loader = component::ca::NewTLSKeyPairLoader(dir_.Read("cert.pem"), dir_.Read("key.pem"));
    ASSERT_TRUE(loader.ok()) << loader.error().text();
    component::tls::ServerConfig tls;
    tls.Certificate = *loader;
    tls.NextProtos = {"h2", "http/1.1"};
    auto context = component::tls::ServerContext::New(std::move(tls));
    ASSERT_TRUE(context.ok()) << context.error().text();
    // The lambda is no coroutine itself: it passes `context` by value into the frame of AcceptTls,
    // so the returned task does not depend on the lambda's captures.
    options_.tls = [context = *context](common::net::conn::ConnPtr raw) {
      return AcceptTls(std::move(raw), context);
    };
    acceptor_.open(asio::ip::tcp::v4());
    // Port 0 lets the system pick a free port, which is read back below for the URLs.
    acceptor_.bind({asio::ip::address_v4::loopback(), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(ioc_, AcceptLoop(&acceptor_, &options_), asio::detached);
    thread_ = std::thread([this] { ioc_.run(); });
  }
  void TearDown() override {
    // A skipped or failed SetUp returns before the thread starts, and there is nothing to stop
    // then.
    if (!thread_.joinable()) return;
    asio::post(ioc_, [this] { acceptor_.close(); });
    work_.reset();
    // stop() makes run() return even with connections still open; the join then keeps the members
    // alive until the thread has finished with them.
    ioc_.stop();
    thread_.join();
  }
  std::string Url(const std::string& path, const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }

  nerovik::testing::TempDir dir_;
  asio::io_context ioc_;
  // Keeps run() from returning while no work is pending.
  asio::executor_work_guard<asio::io_context::executor_type> work_{ioc_.get_executor()};
  asio::ip::tcp::acceptor acceptor_{ioc_};
  ServerOptions options_;
  uint16_t port_ = 0;
  std::thread thread_;
};

// One port: h2c with prior knowledge, HTTP/1.1, and TLS with h2 or http/1.1 as ALPN chose.
TEST_F(HttpServerInterop, CurlOverBothProtocolsOnOnePort) {
  struct Case {
    std::string flags;
    std::string scheme;
    std::string body;
  };
  // The server repeats the authority the client sent, and that includes the port because it is not
  // the scheme's default.
  const std::string authority = "127.0.0.1:" + std::to_string(port_);
  // The two http rows are told apart by their first bytes, the two https rows by ALPN. "-k" makes
  // curl accept the self-signed certificate.
  const Case cases[] = {
      {"--http2-prior-knowledge", "http", "hello over HTTP/2 GET " + authority},
      {"--http1.1", "http", "hello over HTTP/1 GET " + authority},
      {"-k --http2", "https", "hello over HTTP/2 GET " + authority},
      {"-k --http1.1", "https", "hello over HTTP/1 GET " + authority},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Shell("curl -sS --max-time 10 " + c.flags + " " + Url("/hello", c.scheme)), c.body)
        << c.scheme << " " << c.flags;
  }
  EXPECT_EQ(Shell("curl -sS --max-time 10 -o /dev/null -w '%{http_code} %{http_version}' "
                  "--http2-prior-knowledge " +
                  Url("/missing")),
            "404 2");
}

TEST_F(HttpServerInterop, BodiesBeyondThePeersWindowEchoByteExact) {
  std::string upload;
  // This makes 3 MiB (3145728 bytes). i * 31 repeats every 256 bytes, and i / 4096 adds one more
  // for each 4096-byte block: byte 0 is 0, byte 4096 is 1. The pattern comes round only after 1
  // MiB, so a lost or swapped block shows.
  for (int i = 0; i < 3 << 20; ++i)
    upload.push_back(static_cast<char>(i * 31 + i / 4096));
  const std::string path = dir_.Write("upload.bin", upload);
  // nghttp speaks HTTP/2 with prior knowledge to http:// addresses and by ALPN to https:// ones,
  // with the protocol's 64 KiB default window on its side.
  for (const char* scheme : {"http", "https"}) {
    Shell("nghttp -d " + path + " " + Url("/echo", scheme) + " > " + dir_.File("nghttp.out"));
    // Compared inside EXPECT_TRUE so that a failure prints the size received and not 3 MiB of
    // bytes.
    EXPECT_TRUE(dir_.Read("nghttp.out") == upload)
        << scheme << " " << dir_.Read("nghttp.out").size();
  }
  for (const char* flags : {"--http2-prior-knowledge", "--http1.1"}) {
    // --data-binary sends the file unchanged, where curl's -d would strip line breaks from it.
    Shell("curl -sS --max-time 20 " + std::string(flags) + " --data-binary @" + path + " " +
          Url("/echo") + " -o " + dir_.File("curl.out"));
    EXPECT_TRUE(dir_.Read("curl.out") == upload) << flags << " " << dir_.Read("curl.out").size();
  }
}

}  // namespace
}  // namespace tarsel::component::httpserver
