// curl and raw clients reach nginx and a Python upload sink through the HTTP listener, the real
// tunnel and DIRECT: large bodies are streamed (the listener's memory stays flat), chunked
// bodies go both ways, keep-alive holds across requests, and "https" URLs are fetched over TLS.
// A new connection for every request leaves no ports of this machine waiting in TIME_WAIT.
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "adapter/inbound/policy.h"
#include "adapter/outbound/direct.h"
#include "adapter/proxy.h"
#include "component/ca/cert_pool.h"
#include "component/resolver/resolver.h"
#include "listener/http/server.h"
#include "support/netns.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "tunnel/direct_tunnel_for_test.h"
#include "tunnel/fakes_for_test.h"
#include "tunnel/tunnel.h"

namespace tarsel::listener::http {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
namespace engine = ::tarsel::tunnel;
using nerovik::testing::FreePort;
using nerovik::testing::NetNamespace;
using nerovik::testing::NginxOptions;
using nerovik::testing::NginxServer;
using nerovik::testing::PeerProcess;
using nerovik::testing::Shell;
using nerovik::testing::TempDir;
using nerovik::testing::WaitTcpListening;

constexpr size_t kBigSize = 64u << 20;     // more than the listener may ever hold
constexpr size_t kUploadSize = 24u << 20;  // more than a whole-request reader would take
const std::string kHello = "hello through the HTTP listener\n";

// Answers every POST or PUT with the size and the SHA-256 of the body it received (with a
// length or chunked), after a "100 Continue" when asked for one.
const char* const kUploadSink = R"(import hashlib, sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
class Sink(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def do_POST(self):
        h, n = hashlib.sha256(), 0
        if self.headers.get('Transfer-Encoding', '').lower() == 'chunked':
            while True:
                size = int(self.rfile.readline().split(b';')[0], 16)
                if size == 0:
                    while self.rfile.readline() not in (b'\r\n', b'\n', b''):
                        pass
                    break
                data = self.rfile.read(size)
                h.update(data)
                n += len(data)
                self.rfile.readline()
        else:
            left = int(self.headers.get('Content-Length', 0))
            while left:
                data = self.rfile.read(min(left, 1 << 16))
                if not data:
                    break
                h.update(data)
                n += len(data)
                left -= len(data)
        body = f'{n} {h.hexdigest()}'.encode()
        self.send_response(200)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    do_PUT = do_POST
    def log_message(self, *args):
        pass
ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])), Sink).serve_forever()
)";

// Pseudo-random bytes: a misplaced or repeated block shows in the comparison.
void WriteRandomFile(const std::string& path, size_t size) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 rng(7);
  std::vector<uint64_t> block(1 << 17);
  for (size_t written = 0; written < size; written += block.size() * 8) {
    for (auto& v : block)
      v = rng();
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(std::min(size - written, block.size() * 8)));
  }
}

// A kB figure of /proc/self/status.
long StatusKb(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

std::string Sha256(const std::string& path) {
  std::string out = Shell("sha256sum '" + path + "'");
  return out.substr(0, out.find(' '));
}

class HttpListenerInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("hello.txt", kHello);
    WriteRandomFile(dir_.File("big.bin"), kBigSize);
    std::string text;
    for (int i = 0; text.size() < (3u << 20); ++i)
      text += "line " + std::to_string(i) + " of a text nginx compresses on the fly\n";
    dir_.Write("text.txt", text);
    Shell(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj /CN=localhost -addext subjectAltName=DNS:localhost -keyout '" +
        dir_.File("key.pem") + "' -out '" + dir_.File("cert.pem") + "' 2>&1");
    nginx_.emplace(NginxOptions{.root = dir_.Path(),
                                .http = "gzip on; gzip_types text/plain; gzip_min_length 0;",
                                .certificate = dir_.File("cert.pem"),
                                .key = dir_.File("key.pem")});
    ASSERT_TRUE(nginx_->Ready()) << nginx_->ErrorLog();
    web_port_ = nginx_->Port();
    tls_port_ = nginx_->TlsPort();

    engine::testing::RouteEverythingDirect(*tunnel_, stats_, ioc_.get_executor());

    config::AuthServer config;
    config.Listen = "127.0.0.1:0";
    config.AuthStore = auth::NewAuthStore(nullptr);
    auto l =
        sockets::StartProxy(kProxyKind, ioc_.get_executor(), component::listen::NewListenConfig(),
                            tunnel_, {adapter::inbound::WithInName("web")}, config);
    ASSERT_TRUE(l) << l.error().text();
    listener_ = *l;
    proxy_ = "http://" + listener_->Address();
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

  std::string Url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(web_port_) + path;
  }
  std::string Curl(const std::string& options, const std::string& url) {
    return Shell("curl -s -S --max-time 60 -x " + proxy_ + " " + options + " '" + url + "' 2>&1");
  }

  // Sends `request` as it is through the listener and reads one response.
  bhttp::response<bhttp::string_body> Raw(const std::string& request) {
    asio::io_context client;
    asio::ip::tcp::socket s(client);
    const std::string address = listener_->Address();
    s.connect({asio::ip::make_address("127.0.0.1"),
               static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)))});
    asio::write(s, asio::buffer(request));
    boost::beast::flat_buffer buf;
    bhttp::response<bhttp::string_body> res;
    boost::system::error_code ec;
    bhttp::read(s, buf, res, ec);
    EXPECT_FALSE(ec) << ec.message();
    return res;
  }

  TempDir dir_{"nv-http-listener"};
  uint16_t web_port_ = 0;
  uint16_t tls_port_ = 0;
  std::optional<NginxServer> nginx_;
  engine::statistic::Manager stats_;
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(ioc_);
  std::vector<std::thread> threads_;
  std::shared_ptr<engine::Tunnel> tunnel_ = std::make_shared<engine::Tunnel>();
  std::shared_ptr<sockets::ProxyListener> listener_;
  std::string proxy_;
};

TEST_F(HttpListenerInteropTest, StreamsALargeDownloadWithoutHoldingIt) {
  const std::string out = dir_.File("big.out");
  const long rss_before = StatusKb("VmRSS");
  // From here VmHWM is the highest resident size this process reaches during the download.
  std::ofstream("/proc/self/clear_refs") << "5";
  EXPECT_EQ(Curl("-o '" + out + "' -w '%{http_code} %{size_download}'", Url("/big.bin")),
            "200 " + std::to_string(kBigSize));
  const long growth_kb = StatusKb("VmHWM") - rss_before;
  EXPECT_LT(growth_kb, 32 * 1024) << "the listener held the body";
  EXPECT_EQ(Sha256(out), Sha256(dir_.File("big.bin")));
  // The body went from the destination to the client without passing the tunnel's relay
  // loop; the traffic is counted all the same.
  EXPECT_GE(stats_.Total().second, static_cast<int64_t>(kBigSize));

  // A connection kept after such a body carries the next response whole.
  const std::string again = dir_.File("big.again");
  EXPECT_EQ(Curl("-o '" + out + "' -o '" + again + "' -w '%{http_code}/%{num_connects} '",
                 Url("/big.bin") + "' '" + Url("/hello.txt")),
            "200/1 200/0 ");
  EXPECT_EQ(Sha256(out), Sha256(dir_.File("big.bin")));
  EXPECT_EQ(dir_.Read("big.again"), kHello);
}

TEST_F(HttpListenerInteropTest, RelaysChunkedResponsesAndKeepsTheConnection) {
  // nginx compresses on the fly, so the response has no length and arrives in chunks.
  const std::string text = dir_.File("text.txt"), got = dir_.File("text.out");
  const std::string head = Curl(
      "--compressed -D - -o '" + got + "' -H 'Proxy-Connection: keep-alive'", Url("/text.txt"));
  EXPECT_NE(head.find("Transfer-Encoding: chunked"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Encoding: gzip"), std::string::npos) << head;
  EXPECT_EQ(Sha256(got), Sha256(text));

  // Two requests on one connection, the first with a chunked body and the second with a length:
  // curl connects once.
  EXPECT_EQ(Curl("--compressed -o /dev/null -o /dev/null -w '%{http_code}/%{num_connects} '",
                 Url("/text.txt") + "' '" + Url("/hello.txt")),
            "200/1 200/0 ");
}

TEST_F(HttpListenerInteropTest, StreamsUploadsWithLengthOrChunked) {
  const uint16_t sink_port = FreePort();
  const std::string script = dir_.Write("sink.py", kUploadSink);
  PeerProcess sink({"/usr/bin/python3", script, std::to_string(sink_port)});
  ASSERT_TRUE(sink.WaitListening(sink_port));
  const std::string file = dir_.File("upload.bin");
  WriteRandomFile(file, kUploadSize);
  const std::string expected = std::to_string(kUploadSize) + " " + Sha256(file);
  const std::string url = "http://127.0.0.1:" + std::to_string(sink_port) + "/up";
  // With a length (curl asks for "100 Continue" first), chunked, and a PUT sent at once.
  for (const std::string& options :
       {"--data-binary @'" + file + "'",
        "-H 'Transfer-Encoding: chunked' --data-binary @'" + file + "'",
        "-H 'Expect:' -T '" + file + "'"}) {
    EXPECT_EQ(Curl(options, url), expected) << options;
  }
}

// nginx stores what a chunked PUT carried, and logs every request it receives: the body of a
// sound chunked request arrives whole, and requests the listener cannot frame for sure never
// reach it, nor the requests hidden behind them.
TEST_F(HttpListenerInteropTest, PassesChunkedBodiesWholeAndNeverForwardsAmbiguousFraming) {
  TempDir store("nv-http-dav");
  NginxServer dav(NginxOptions{
      .root = store.Path(),
      .locations = "access_log " + store.File("seen.log") +
                   " seen;\n location /up/ { dav_methods PUT; create_full_put_path on; }",
      .http = "log_format seen '$request_method $request_uri';"});
  ASSERT_TRUE(dav.Ready()) << dav.ErrorLog();
  const std::string host = "127.0.0.1:" + std::to_string(dav.Port());
  auto head = [&](const std::string& method, const std::string& path, const std::string& version,
                  const std::string& fields) {
    return method + " http://" + host + path + " HTTP/" + version + "\r\nHost: " + host + "\r\n" +
           fields + "\r\n";
  };

  std::string body;
  std::mt19937_64 rng(11);
  while (body.size() < (300u << 10))
    body.push_back(static_cast<char>(rng()));
  std::string chunked;
  for (size_t at = 0, size = 1; at < body.size(); at += size, size = size * 3 + 7) {
    size = std::min(size, body.size() - at);
    char line[32];
    snprintf(line, sizeof line, "%zx\r\n", size);
    chunked += line + body.substr(at, size) + "\r\n";
  }
  chunked += "0\r\n\r\n";
  auto res = Raw(head("PUT", "/up/chunked.bin", "1.1", "Transfer-Encoding: chunked\r\n") + chunked);
  EXPECT_EQ(res.result_int(), 201) << res;
  EXPECT_EQ(store.Read("up/chunked.bin"), body);

  const std::string smuggled = head("GET", "/smuggled", "1.1", "");
  const struct {
    std::string version;
    std::string fields;
    int status;
  } refused[] = {
      {"1.1", "Transfer-Encoding: chunked, identity\r\n", 400},
      {"1.1", "Transfer-Encoding: identity\r\nContent-Length: 5\r\n", 400},
      {"1.1", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", 400},
      {"1.1", "Content-Length: 5\r\nContent-Length: 41\r\n", 400},
      {"1.1", "Transfer-Encoding: chunked\r\n , identity\r\n", 400},
      {"1.0", "Transfer-Encoding: chunked\r\n", 400},
      {"1.1", "Transfer-Encoding: gzip, chunked\r\n", 501},
  };
  for (const auto& r : refused) {
    res = Raw(head("PUT", "/up/refused.bin", r.version, r.fields) + "5\r\nhello\r\n0\r\n\r\n" +
              smuggled);
    EXPECT_EQ(res.result_int(), r.status) << r.fields;
  }
  EXPECT_EQ(store.Read("seen.log"), "PUT /up/chunked.bin\n");
}

TEST_F(HttpListenerInteropTest, FetchesHttpsUrlsOverVerifiedTLS) {
  std::ifstream cert_file(dir_.File("cert.pem"));
  const std::string cert((std::istreambuf_iterator<char>(cert_file)), {});
  ASSERT_FALSE(component::ca::AddCertificate(cert));
  auto get = [](const std::string& host) {
    return "GET https://" + host + "/hello.txt HTTP/1.1\r\nProxy-Connection: keep-alive\r\n\r\n";
  };
  const std::string port = std::to_string(tls_port_);
  auto res = Raw(get("localhost:" + port));
  EXPECT_EQ(res.result_int(), 200);
  EXPECT_EQ(res.body(), kHello);
  // The certificate names "localhost" only: the address itself does not pass the check.
  res = Raw(get("127.0.0.1:" + port));
  EXPECT_EQ(res.result_int(), 502);
  component::ca::ResetCertificate();
}

// A client that opens a new connection for every request must not cost the proxy one of this
// machine's ports per request: were the proxy to close its upstream connection first, each
// one would wait out TIME_WAIT here, and once the ports toward the origin ran out every further
// request got a 502. A namespace with twenty ephemeral ports and no reuse of TIME_WAIT ports
// shows it within a few dozen requests.
TEST(HttpListenerPortsInteropTest, RequestsOnNewConnectionsLeaveNoPortsBehind) {
  if (std::string why = NetNamespace::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  // A root of a user namespace of its own passes the check but cannot add a named namespace.
  std::optional<NetNamespace> made;
  try {
    made.emplace("httpports");
  } catch (const std::runtime_error& e) {
    GTEST_SKIP() << e.what();
  }
  NetNamespace& ns = *made;
  ns.Run("sysctl -q -w net.ipv4.ip_local_port_range='40000 40019' net.ipv4.tcp_tw_reuse=0");
  // The origin, the listener and their threads all live in the namespace.
  NetNamespace::Entered inside(ns);
  TempDir dir{"nv-http-ports"};
  dir.Write("small", kHello);
  NginxServer nginx(NginxOptions{.root = dir.Path()});
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();

  // Declared before the context: relays that the context's end destroys still leave it.
  engine::statistic::Manager stats;
  asio::io_context ioc;
  auto work = asio::make_work_guard(ioc);
  auto tunnel = std::make_shared<engine::Tunnel>();
  engine::testing::RouteEverythingDirect(*tunnel, stats, ioc.get_executor());
  config::AuthServer config;
  config.Listen = "127.0.0.1:0";
  config.AuthStore = auth::NewAuthStore(nullptr);
  auto listener =
      sockets::StartProxy(kProxyKind, ioc.get_executor(), component::listen::NewListenConfig(),
                          tunnel, {adapter::inbound::WithInName("web")}, config);
  ASSERT_TRUE(listener) << listener.error().text();
  std::thread runner([&] { ioc.run(); });
  const std::string address = (*listener)->Address();
  const asio::ip::tcp::endpoint proxy(
      asio::ip::make_address("127.0.0.1"),
      static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1))));
  const std::string origin = "127.0.0.1:" + std::to_string(nginx.Port());
  const std::string request =
      "GET http://" + origin + "/small HTTP/1.1\r\nHost: " + origin + "\r\n\r\n";

  std::string failure;
  for (int i = 0; i < 60 && failure.empty(); ++i) {
    asio::io_context client;
    asio::ip::tcp::socket s(client);
    boost::system::error_code ec;
    s.connect(proxy, ec);
    if (!ec) asio::write(s, asio::buffer(request), ec);
    boost::beast::flat_buffer buf;
    bhttp::response<bhttp::string_body> res;
    if (!ec) bhttp::read(s, buf, res, ec);
    // The proxy ends the connection after its answer; waiting for that keeps the TIME_WAIT of
    // this client's connection on the proxy's side too.
    if (!ec) {
      char rest[64];
      boost::system::error_code end;
      while (!end)
        s.read_some(asio::buffer(rest), end);
      if (end != asio::error::eof) ec = end;
    }
    if (ec || res.result_int() != 200 || res.body() != kHello) {
      failure = "request " + std::to_string(i) + ": " +
                (ec ? ec.message() : std::to_string(res.result_int()));
    }
  }
  (*listener)->Close();
  work.reset();
  ioc.stop();
  runner.join();
  EXPECT_EQ(failure, "");
}

}  // namespace
}  // namespace tarsel::listener::http
