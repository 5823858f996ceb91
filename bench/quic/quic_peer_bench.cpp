// The own QUIC client and server as stand-alone HTTP/3 peers for bench/quic.sh, which pairs
// them with ngtcp2's gtlsclient and gtlsserver.
//   quic_peer_bench serve <port> <cert.pem> <key.pem> <file> <controller>
//     serves <file> as /file.bin on 127.0.0.1:<port> with the named congestion controller
//     ("default" keeps the connection's own) until killed.
//   quic_peer_bench fetch <port> <cert.pem> <path> <out-file>
//     downloads https://localhost:<port><path> trusting <cert.pem> into <out-file>, written as
//     it arrives (as gtlsclient --download does, so that both clients' timings include the
//     write); exits 1 on any failure or a status other than 200.
#include <openssl/pem.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "common/net/conn/udp_conn.h"
#include "component/ca/tls_config.h"
#include "component/ca/x509.h"
#include "transport/quic/congestion_choice.h"
#include "transport/quic/http3/session.h"
#include "transport/quic/quic_conn.h"
#include "transport/quic/server.h"

namespace {

namespace nc = tarsel::common::net::conn;
namespace ca = tarsel::component::ca;
namespace q = tarsel::transport::quic;
namespace h3 = tarsel::transport::quic::http3;

// Reads in binary so the bytes arrive unchanged. An unreadable path ends the process with status
// 1, so callers get a string and need no error check.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

// Port 0 lets the system pick a free port, as Fetch does for its own end; Serve passes a fixed
// one. A failed open or bind, such as a port already taken, throws.
std::shared_ptr<nc::UdpConn> BindLoopback(boost::asio::any_io_executor ex, uint16_t port) {
  boost::asio::ip::udp::socket socket(ex, {boost::asio::ip::address_v4::loopback(), port});
  // Room for a window's worth of packets arriving between two reads.
  socket.set_option(boost::asio::socket_base::receive_buffer_size(8 << 20));
  return std::make_shared<nc::UdpConn>(std::move(socket));
}

// A file that cannot be opened or parsed leaves a null pointer, so the one check below covers both
// files. PEM_read_X509 reads a single certificate, so the chain has one entry.
tarsel::component::tls::server::Credential LoadCredential(const std::string& cert_pem,
                                                          const std::string& key_pem) {
  tarsel::component::tls::server::Credential c;
  FILE* f = std::fopen(cert_pem.c_str(), "r");
  X509* cert = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
  if (f) std::fclose(f);
  f = std::fopen(key_pem.c_str(), "r");
  EVP_PKEY* key = f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
  if (f) std::fclose(f);
  if (!cert || !key) {
    std::fprintf(stderr, "cannot load %s / %s\n", cert_pem.c_str(), key_pem.c_str());
    std::exit(1);
  }
  // A null pointer makes i2d_X509 allocate the DER buffer itself; the chain copies its n bytes
  // before the buffer is freed.
  unsigned char* der = nullptr;
  const int n = i2d_X509(cert, &der);
  c.chain.emplace_back(der, der + n);
  OPENSSL_free(der);
  X509_free(cert);
  // The key is not freed here: c.key owns it from now on and calls EVP_PKEY_free.
  c.key.reset(key, EVP_PKEY_free);
  return c;
}

// The file, and a copy made before any download starts: the script starts a server for each
// download, so the response takes the copy instead of copying while it is timed.
struct ServedFile {
  // Stays whole while the server runs: content-length and later copies come from it.
  std::string bytes;
  std::string spare;
  // The first call moves the spare out and leaves it empty, so a second request gets a fresh copy
  // of bytes.
  std::string TakeCopy() { return spare.empty() ? bytes : std::move(spare); }
};

// With NV_QUIC_STATS set, what the sender sees, twice a second, for reading a loss run
// against its rate.
void PrintSenderStats(const q::Connection& quic) {
  // Both statics are shared by all connections, so the half-second limit holds for the process,
  // not for each connection.
  static const bool wanted = std::getenv("NV_QUIC_STATS") != nullptr;
  static auto next = std::chrono::steady_clock::now();
  if (!wanted || std::chrono::steady_clock::now() < next) return;
  // Steps from the planned time, not from now: after a quiet two seconds the next few calls each
  // print until the schedule has caught up.
  next += std::chrono::milliseconds(500);
  std::fprintf(stderr, "stats: srtt_us=%lld min_rtt_us=%lld lost=%llu cwnd=%llu\n",
               static_cast<long long>(quic.Rtt().Smoothed().count() / 1000),
               static_cast<long long>(quic.Rtt().Min().count() / 1000),
               static_cast<unsigned long long>(quic.LostPackets()),
               static_cast<unsigned long long>(quic.Controller().GetCongestionWindow()));
}

// Each wake pumps the session, answers new requests, flushes and waits again, until the connection
// closes or Pump reports an error. Holding conn keeps the connection alive for the session built
// on it; file belongs to Serve and must outlive this coroutine.
nc::Task<void> ServeConnection(std::shared_ptr<q::QuicConn> conn, ServedFile* file) {
  auto session = h3::Session::New(conn->Quic(), h3::Session::Side::kServer);
  if (!session) co_return;
  while (!conn->Quic().Closed()) {
    if ((*session)->Pump()) break;
    for (uint64_t stream : (*session)->TakeNewRequests()) {
      std::string path;
      for (const auto& [name, value] : (*session)->Messages()[stream].headers)
        if (name == ":path") path = value;
      // A request without :path leaves the string empty and gets the 404 too. It does not use up
      // the spare copy.
      if (path != "/file.bin") {
        (void)(*session)->SubmitResponse(stream, {{":status", "404"}}, "");
        continue;
      }
      (void)(*session)->SubmitResponse(
          stream, {{":status", "200"}, {"content-length", std::to_string(file->bytes.size())}},
          file->TakeCopy());
    }
    // Comes before the wait, or a response submitted above could sit unsent while the coroutine
    // sleeps.
    conn->Flush();
    co_await conn->WaitChange();
    PrintSenderStats(conn->Quic());
  }
}

int Serve(uint16_t port, const std::string& cert, const std::string& key,
          const std::string& file_path, const std::string& controller) {
  ServedFile file{ReadFile(file_path), {}};
  file.spare = file.bytes;
  boost::asio::io_context ioc;
  auto server =
      q::Server::Listen(BindLoopback(ioc.get_executor(), port), q::ConnectionConfig{},
                        q::Connection::ServerTls{LoadCredential(cert, key), {"h3"}}, false);
  // The loop first runs inside ioc.run() below. It captures Serve's locals by reference, which
  // holds because Serve stays in that call.
  boost::asio::co_spawn(
      ioc,
      [&]() -> nc::Task<void> {
        auto ex = co_await boost::asio::this_coro::executor;
        for (;;) {
          auto conn = co_await server->Accept();
          if (!conn) co_return;
          // Chosen before ServeConnection is spawned, so the controller is in place before a
          // response is submitted.
          if (controller != "default")
            q::SetCongestionController((*conn)->Quic(), controller, 0, "");
          boost::asio::co_spawn(ex, ServeConnection(*conn, &file), boost::asio::detached);
        }
      },
      boost::asio::detached);
  // The socket is bound by now, so a caller waiting for this line can connect. The flush is needed
  // because stdout is fully buffered when it is a pipe.
  std::printf("ready\n");
  std::fflush(stdout);
  // One thread runs all the coroutines, so ServedFile and the statics in PrintSenderStats need no
  // lock.
  ioc.run();
  return 0;
}

// Gives the exit status: 0 only for a complete 200 response that was written out. The strings are
// taken by value because the coroutine runs after the caller's temporaries are gone.
nc::Task<int> Fetch(uint16_t port, std::string cert, std::string path, std::string out_file) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto tls = std::make_shared<ca::TLSConfig>();
  tls->ServerName = "localhost";
  tls->NextProtos = {"h3"};
  tls->RootCAs = ca::NewCertPool();
  ca::AppendCertsFromPEM(tls->RootCAs.get(), ReadFile(cert));
  const auto remote = nc::Addr::Udp(boost::asio::ip::address_v4::loopback(), port);
  const q::ConnectionConfig config{};
  // The deadline covers the dial; the download loop below sets none of its own.
  auto conn = co_await q::QuicConn::Dial(BindLoopback(ex, 0), remote, config, std::move(tls),
                                         nc::Clock::now() + std::chrono::seconds(10));
  if (!conn) {
    std::fprintf(stderr, "dial: %s\n", conn.error().text().c_str());
    co_return 1;
  }
  auto session = h3::Session::New((*conn)->Quic(), h3::Session::Side::kClient);
  if (!session) co_return 1;
  auto stream = (*session)->SubmitRequest({{":method", "GET"},
                                           {":scheme", "https"},
                                           {":authority", "localhost:" + std::to_string(port)},
                                           {":path", path}});
  if (!stream) co_return 1;
  // A failed open is not reported here: the stream's error state sticks, so the flush check at the
  // end catches it along with failed writes.
  std::ofstream out(out_file, std::ios::binary | std::ios::trunc);
  for (;;) {
    (*conn)->Flush();
    co_await (*conn)->WaitChange();
    if (auto err = (*session)->Pump()) {
      std::fprintf(stderr, "http/3: %s\n", err.text().c_str());
      co_return 1;
    }
    h3::Message& m = (*session)->Messages()[*stream];
    // Written as it comes, as gtlsclient does, and the same memory used again.
    out.write(m.body.data(), static_cast<std::streamsize>(m.body.size()));
    // Without this the next pass would write the same bytes again.
    m.body.clear();
    // Tested after the write, so a reset download leaves the part that arrived in the output file.
    if (m.reset) {
      std::fprintf(stderr, "stream reset\n");
      co_return 1;
    }
    if (m.complete) {
      std::string status;
      for (const auto& [name, value] : m.headers)
        if (name == ":status") status = value;
      // The body is already in the file whatever the status; a missing :status counts as a
      // failure.
      if (status != "200") {
        std::fprintf(stderr, "status %s\n", status.c_str());
        co_return 1;
      }
      if (!out.flush()) {
        std::fprintf(stderr, "cannot write %s\n", out_file.c_str());
        co_return 1;
      }
      co_await (*conn)->Close(0, "");
      co_return 0;
    }
    // Tested last, so a response completed in the same pass as the close still succeeds.
    if ((*conn)->Quic().Closed()) {
      std::fprintf(stderr, "closed: %s\n", (*conn)->Err().text().c_str());
      co_return 1;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve" && argc == 7)
    return Serve(static_cast<uint16_t>(std::stoi(argv[2])), argv[3], argv[4], argv[5], argv[6]);
  if (mode == "fetch" && argc == 6) {
    boost::asio::io_context ioc;
    // Stays 1 if Fetch throws or never finishes; only its returned value can make it 0.
    int rc = 1;
    boost::asio::co_spawn(
        ioc, Fetch(static_cast<uint16_t>(std::stoi(argv[2])), argv[3], argv[4], argv[5]),
        [&](std::exception_ptr e, int r) { rc = e ? 1 : r; });
    ioc.run();
    return rc;
  }
  std::fprintf(stderr,
               "usage: quic_peer_bench serve <port> <cert.pem> <key.pem> <file> <controller>\n"
               "       quic_peer_bench fetch <port> <cert.pem> <path> <out-file>\n");
  return 2;
}
