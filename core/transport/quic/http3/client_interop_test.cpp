// The own QUIC client against ngtcp2's HTTP/3 server (Debian's gtlsserver).
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <random>
#include <thread>

#include "common/net/conn/run_for_test.h"
#include "support/ports.h"
#include "transport/quic/http3/interop_for_test.h"

namespace tarsel::transport::quic::http3 {
namespace {

namespace nc = common::net::conn;

class GtlsServer {
 public:
  explicit GtlsServer(std::vector<std::string> extra = {}) {
    MakeLocalhostCertificate(dir_);
    port_ = nt::FreePort();
    std::vector<std::string> argv = {"gtlsserver", "-q", "-d", dir_.Path()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(),
                {"127.0.0.1", std::to_string(port_), dir_.File("key.pem"), dir_.File("cert.pem")});
    server_ = nt::PeerProcess(argv, {.log_file = dir_.File("server.log"), .env = {}});
    // UDP has no listening state to wait for; the server binds before it reads its files.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  bool Running() { return server_.Started() && server_.Running(); }
  std::string Put(const std::string& name, size_t size, uint32_t seed) {
    std::string data(size, '\0');
    std::mt19937 rng(seed);
    for (auto& c : data)
      c = static_cast<char>(rng());
    dir_.Write(name, data);
    return data;
  }
  uint16_t Port() const { return port_; }
  const nt::TempDir& Dir() const { return dir_; }
  std::string Log() const { return dir_.Read("server.log"); }

 private:
  nt::TempDir dir_{"nv-quic"};
  uint16_t port_ = 0;
  nt::PeerProcess server_;
};

bool HaveGtlsServer() {
  return !nt::FindProgram("gtlsserver").empty();
}

struct DownloadCase {
  const char* name;
  std::vector<std::string> server_args;
  const char* path;
  size_t size;  // of /file.bin
  const char* status;
  uint32_t first_version = kVersion1;
};

const std::string kOnlyCipher = "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+";

class GtlsServerDownload : public ::testing::TestWithParam<DownloadCase> {};

TEST_P(GtlsServerDownload, BodyArrivesByteExact) {
  if (!HaveGtlsServer()) GTEST_SKIP() << "gtlsserver not installed";
  GtlsServer server(GetParam().server_args);
  ASSERT_TRUE(server.Running());
  const std::string file = server.Put("file.bin", GetParam().size, 7);
  boost::asio::io_context ioc;
  Fetched got =
      nc::RunTask(ioc, FetchOverQuic(server.Port(), GetParam().path, TrustingTls(server.Dir())));
  ASSERT_FALSE(got.err) << got.err.text() << "\n" << server.Log().substr(0, 4000);
  EXPECT_EQ(got.status, GetParam().status);
  const bool validates = std::find(GetParam().server_args.begin(), GetParam().server_args.end(),
                                   "-V") != GetParam().server_args.end();
  EXPECT_EQ(got.retried, validates);
  // This server speaks version 1 only: a client that offers version 2 first falls back.
  EXPECT_EQ(got.version, kVersion1);
  // A download of a megabyte lasts long enough for path-MTU discovery; loopback carries the
  // largest size it looks for (under loss all three probes of a size may be lost: then more
  // than the start).
  if (GetParam().size >= (1 << 20)) {
    if (std::string(GetParam().name).find("Loss") == std::string::npos) {
      EXPECT_EQ(got.packet_size, 1452u);
    } else {
      EXPECT_GT(got.packet_size, 1280u);
    }
  }
  if (std::string(GetParam().status) != "200") return;
  ASSERT_EQ(got.body.size(), file.size());
  EXPECT_TRUE(got.body == file);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, GtlsServerDownload,
    ::testing::Values(
        DownloadCase{"Missing", {}, "/none.bin", 10, "404"},
        DownloadCase{"OnePacket", {}, "/file.bin", 1000, "200"},
        DownloadCase{"TwoMegabytes", {}, "/file.bin", 2 << 20, "200"},
        // The server answers the first Initial with a Retry.
        DownloadCase{"AfterRetry", {"-V"}, "/file.bin", 300000, "200"},
        DownloadCase{"VersionTwoFallsBackToOne", {}, "/file.bin", 300000, "200", kVersion2},
        DownloadCase{
            "Aes256", {"--ciphers=" + kOnlyCipher + "AES-256-GCM"}, "/file.bin", 300000, "200"},
        DownloadCase{"Chacha20",
                     {"--ciphers=" + kOnlyCipher + "CHACHA20-POLY1305"},
                     "/file.bin",
                     300000,
                     "200"},
        // Packets lost both ways, handshake included.
        DownloadCase{
            "FivePercentLoss", {"--tx-loss=0.05", "--rx-loss=0.05"}, "/file.bin", 1 << 20, "200"}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs with the slow tests only (see CMakeLists.txt): plain, and after a Retry (-V).
TEST(GtlsServerBulk, DISABLED_FiftyMegabytesByteExact) {
  if (!HaveGtlsServer()) GTEST_SKIP() << "gtlsserver not installed";
  for (const bool validates : {false, true}) {
    SCOPED_TRACE(validates ? "-V" : "plain");
    GtlsServer server(validates ? std::vector<std::string>{"-V"} : std::vector<std::string>{});
    ASSERT_TRUE(server.Running());
    const std::string file = server.Put("big.bin", 50 << 20, 11);
    boost::asio::io_context ioc;
    Fetched got =
        nc::RunTask(ioc, FetchOverQuic(server.Port(), "/big.bin", TrustingTls(server.Dir())));
    ASSERT_FALSE(got.err) << got.err.text();
    EXPECT_EQ(got.status, "200");
    EXPECT_EQ(got.retried, validates);
    ASSERT_EQ(got.body.size(), file.size());
    EXPECT_TRUE(got.body == file);
  }
}

// A large body taken as it arrives, in small reads: what waits in the session stays within its
// bound (the rest is held back by flow control) and the body is byte-exact.
TEST(GtlsServerStreamed, BodyReadAsItArrivesStaysBounded) {
  if (!HaveGtlsServer()) GTEST_SKIP() << "gtlsserver not installed";
  GtlsServer server;
  ASSERT_TRUE(server.Running());
  const std::string file = server.Put("big.bin", 20 << 20, 17);
  struct Outcome {
    Error err;
    std::string status;
    std::string body;
    size_t most_waiting = 0;
  };
  auto fetch = [](uint16_t port, component::ca::TLSConfigPtr tls) -> nc::Task<Outcome> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto pc = LoopbackUdp(ex);
    const auto remote = nc::Addr::Udp(boost::asio::ip::address_v4::loopback(), port);
    const ConnectionConfig config;
    auto conn = co_await QuicConn::Dial(pc, remote, config, std::move(tls),
                                        nc::Clock::now() + std::chrono::seconds(10));
    if (!conn) co_return Outcome{conn.error(), "", "", 0};
    auto session = Session::New((*conn)->Quic(), Session::Side::kClient);
    if (!session) co_return Outcome{session.error(), "", "", 0};
    auto stream = (*session)->SubmitRequest({{":method", "GET"},
                                             {":scheme", "https"},
                                             {":authority", "localhost"},
                                             {":path", "/big.bin"}});
    if (!stream) co_return Outcome{stream.error(), "", "", 0};
    (*session)->BoundReceived(*stream);
    Outcome out;
    std::vector<uint8_t> chunk(16384);
    for (;;) {
      (*conn)->Flush();
      co_await (*conn)->WaitChange();
      if (Error err = (*session)->Pump()) {
        out.err = err;
        break;
      }
      out.most_waiting = std::max(out.most_waiting, (*session)->BodyWaiting(*stream));
      // Small reads: each one that makes room reads on from the connection.
      for (int i = 0; i < 256; ++i) {
        const size_t n = (*session)->ReadBody(*stream, chunk);
        if (n == 0) break;
        out.body.append(chunk.begin(), chunk.begin() + static_cast<long>(n));
        out.most_waiting = std::max(out.most_waiting, (*session)->BodyWaiting(*stream));
      }
      Message& m = (*session)->Messages()[*stream];
      if (out.status.empty())
        for (const auto& [name, value] : m.headers)
          if (name == ":status") out.status = value;
      if (m.reset) {
        out.err = Error::New("stream reset");
        break;
      }
      if (m.complete && (*session)->BodyWaiting(*stream) == 0) break;
      if ((*conn)->Quic().Closed()) {
        out.err = (*conn)->Err();
        break;
      }
    }
    co_await (*conn)->Close(0, "");
    co_return out;
  };
  boost::asio::io_context ioc;
  Outcome got = nc::RunTask(ioc, fetch(server.Port(), TrustingTls(server.Dir())));
  ASSERT_FALSE(got.err) << got.err.text();
  EXPECT_EQ(got.status, "200");
  EXPECT_LE(got.most_waiting, Session::kReceiveBuffer + 64 * 1024);
  ASSERT_EQ(got.body.size(), file.size());
  EXPECT_TRUE(got.body == file);
}

struct ResumptionCase {
  const char* name;
  std::vector<std::string> server_args;
  bool ask_early_data;
  Connection::EarlyData early;  // what becomes of the resuming connection's 0-RTT
};

class GtlsServerResumption : public ::testing::TestWithParam<ResumptionCase> {};

// A second connection resumes the session of the first and, when it asks to, sends its request
// in 0-RTT.
TEST_P(GtlsServerResumption, SecondConnectionResumes) {
  if (!HaveGtlsServer()) GTEST_SKIP() << "gtlsserver not installed";
  GtlsServer server(GetParam().server_args);
  ASSERT_TRUE(server.Running());
  const std::string file = server.Put("file.bin", 100000, 13);
  auto tls = TrustingTls(server.Dir());
  tls->ClientSessionCache = component::ca::NewLRUClientSessionCache(4);
  ConnectionConfig early;
  early.early_data = GetParam().ask_early_data;
  boost::asio::io_context ioc;
  Fetched first = nc::RunTask(ioc, FetchOverQuic(server.Port(), "/file.bin", tls, early));
  ASSERT_FALSE(first.err) << first.err.text();
  EXPECT_FALSE(first.resumed);
  EXPECT_EQ(first.early, Connection::EarlyData::kNone);
  ASSERT_TRUE(tls->ClientSessionCache->Get("quic localhost")) << "no ticket from the server";
  Fetched second = nc::RunTask(ioc, FetchOverQuic(server.Port(), "/file.bin", tls, early));
  ASSERT_FALSE(second.err) << second.err.text() << "\n" << server.Log().substr(0, 4000);
  EXPECT_TRUE(second.resumed);
  EXPECT_EQ(second.early, GetParam().early);
  EXPECT_EQ(second.status, "200");
  EXPECT_TRUE(second.body == file);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, GtlsServerResumption,
    ::testing::Values(ResumptionCase{"Plain", {}, true, Connection::EarlyData::kAccepted},
                      // The 0-RTT packets the server dropped with the first Initial go out again.
                      ResumptionCase{"AfterRetry", {"-V"}, true, Connection::EarlyData::kAccepted},
                      // A server that wants a P-256 share answers with a HelloRetryRequest; the
                      // second ClientHello's binder covers it. (ngtcp2 0.12 reads 0-RTT packets
                      // that reach it after its HelloRetryRequest and closes with
                      // STREAM_LIMIT_ERROR, so no 0-RTT is asked for here.)
                      ResumptionCase{"HelloRetryRequest",
                                     {"--groups=-GROUP-ALL:+GROUP-SECP256R1"},
                                     false,
                                     Connection::EarlyData::kNone}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GtlsServerRejects, CertificateForAnotherNameFailsTheHandshake) {
  if (!HaveGtlsServer()) GTEST_SKIP() << "gtlsserver not installed";
  GtlsServer server;
  ASSERT_TRUE(server.Running());
  auto tls = TrustingTls(server.Dir());
  tls->ServerName = "other.example";
  boost::asio::io_context ioc;
  Fetched got = nc::RunTask(ioc, FetchOverQuic(server.Port(), "/", tls));
  EXPECT_TRUE(got.err);
}

}  // namespace
}  // namespace tarsel::transport::quic::http3
