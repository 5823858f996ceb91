// The engine's TLS client against OpenSSL's client, both driven by the same coroutine socket
// code against one nginx in the same run: TLS 1.3 handshakes per second over X25519 (one at a
// time and 16 at a time) and the rate of one large download. Prints both sides and the ratio
// engine/OpenSSL (above 1.0: the engine is faster).
// Usage: tls_client_bench [handshakes per round] [MiB to download]
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "common/net/conn/tcp_conn.h"
#include "component/ca/cert_pool.h"
#include "component/tls/client.h"
#include "component/tls/engine/conn.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"

namespace {

namespace nc = tarsel::common::net::conn;
namespace ca = tarsel::component::ca;
namespace tls = tarsel::component::tls;
using Clock = std::chrono::steady_clock;

// Opens one TLS connection of either kind over `tcp` and finishes its handshake.
using Opener = std::function<nc::Task<nc::ConnPtr>(nc::ConnPtr tcp)>;

uint16_t g_port = 0;

nc::Task<nc::ConnPtr> Dial(const Opener& open) {
  auto tcp = co_await nc::DialTcp({boost::asio::ip::make_address("127.0.0.1"), g_port});
  if (!tcp) {
    std::fprintf(stderr, "dial: %s\n", tcp.error().text().c_str());
    std::exit(1);
  }
  co_return co_await open(*tcp);
}

// Handshakes per second with `parallel` workers, each doing count/parallel in a row.
double Handshakes(const Opener& open, int count, int parallel) {
  boost::asio::io_context ioc;
  for (int w = 0; w < parallel; ++w) {
    boost::asio::co_spawn(
        ioc,
        [&open, count, parallel]() -> nc::Task<void> {
          for (int i = 0; i < count / parallel; ++i) {
            nc::ConnPtr c = co_await Dial(open);
            c->Close();
          }
        },
        boost::asio::detached);
  }
  const auto start = Clock::now();
  ioc.run();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return (count / parallel * parallel) / seconds;
}

// MB/s of one GET of /big (`bytes` long) over one connection.
double Download(const Opener& open, size_t bytes) {
  boost::asio::io_context ioc;
  double seconds = 0;
  boost::asio::co_spawn(
      ioc,
      [&]() -> nc::Task<void> {
        nc::ConnPtr c = co_await Dial(open);
        const std::string request = "GET /big HTTP/1.1\r\nHost: bench.local\r\n\r\n";
        const auto start = Clock::now();
        co_await c->Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(request.data()),
                                                   request.size()));
        std::vector<uint8_t> buf(256 * 1024);
        size_t got = 0;
        while (got < bytes) {
          nc::IoResult r = co_await c->Read(buf);
          got += r.n;
          if (r.err) break;
        }
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        c->Close();
      },
      boost::asio::detached);
  ioc.run();
  return bytes / 1e6 / seconds;
}

void Report(const char* what, double engine, double openssl, const char* unit) {
  std::printf("%-28s engine %10.1f %s   openssl %10.1f %s   ratio %.2f\n", what, engine, unit,
              openssl, unit, engine / openssl);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
  const size_t mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1024;
  nerovik::testing::TempDir dir("nv-tls-bench");
  const std::string& d = dir.Path();
  dir.Write("ext", "subjectAltName=DNS:bench.local\n");
  const std::string script =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + d +
      "/ca.key -out " + d +
      "/ca.crt -subj /CN=BenchCA -days 2 && "
      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
      d + "/site.key -out " + d +
      "/site.csr -subj /CN=bench.local && "
      "openssl x509 -req -in " +
      d + "/site.csr -CA " + d + "/ca.crt -CAkey " + d + "/ca.key -CAcreateserial -out " + d +
      "/site.crt -days 2 -extfile " + d +
      "/ext && "
      "truncate -s " +
      std::to_string(mib) + "M " + d + "/big";
  if (std::system(("(" + script + ") >/dev/null 2>&1").c_str()) != 0) {
    std::fprintf(stderr, "cannot make the certificates\n");
    return 1;
  }
  // TLS 1.3 with X25519 only, so both clients run the same key exchange and suite.
  nerovik::testing::NginxServer nginx({.root = d,
                                       .locations = "ssl_protocols TLSv1.3;\n  "
                                                    "ssl_ecdh_curve X25519;",
                                       .certificate = d + "/site.crt",
                                       .key = d + "/site.key"});
  if (!nginx.Ready()) {
    std::fprintf(stderr, "nginx did not start: %s\n", nginx.ErrorLog().c_str());
    return 1;
  }
  g_port = nginx.TlsPort();

  auto base = std::make_shared<ca::TLSConfig>();
  base->ServerName = "bench.local";
  // Both clients verify the chain against the engine's trusted roots, the bench CA added.
  if (tarsel::Error err = ca::AddCertificate(dir.Read("ca.crt"))) {
    std::fprintf(stderr, "root: %s\n", err.text().c_str());
    return 1;
  }
  ca::Option option;
  option.TLSConfig = base;
  auto config = ca::GetTLSConfig(option);
  if (!config) {
    std::fprintf(stderr, "config: %s\n", config.error().text().c_str());
    return 1;
  }
  const Opener engine = [config = *config](nc::ConnPtr tcp) -> nc::Task<nc::ConnPtr> {
    auto c = tls::engine::Client(tcp, config);
    if (tarsel::Error err = co_await c->HandshakeContext(nullptr)) {
      std::fprintf(stderr, "engine: %s\n", err.text().c_str());
      std::exit(1);
    }
    co_return c;
  };
  const Opener openssl = [config = *config](nc::ConnPtr tcp) -> nc::Task<nc::ConnPtr> {
    auto c = tls::Client(tcp, config).value();
    if (tarsel::Error err = co_await c->HandshakeContext(nullptr)) {
      std::fprintf(stderr, "openssl: %s\n", err.text().c_str());
      std::exit(1);
    }
    co_return c;
  };

  Report("handshakes/s, 1 at a time", Handshakes(engine, count, 1), Handshakes(openssl, count, 1),
         "/s");
  Report("handshakes/s, 16 at a time", Handshakes(engine, count, 16),
         Handshakes(openssl, count, 16), "/s");
  const size_t bytes = mib << 20;
  Report("download", Download(engine, bytes), Download(openssl, bytes), "MB/s");
  return 0;
}
