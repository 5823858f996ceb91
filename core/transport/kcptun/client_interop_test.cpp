// The kcptun client against Debian's kcptun-server, and the server against kcptun-client: for
// each cipher both know, the timing modes, multiplexer versions 1 and 2 and compression on and
// off, bytes written into a stream come back byte-exact from an echo on the far side.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "common/net/conn/run_for_test.h"
#include "common/net/conn/tcp_conn.h"
#include "common/net/conn/udp_conn.h"
#include "support/echo_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "transport/kcptun/client.h"
#include "transport/kcptun/fec.h"
#include "transport/kcptun/kcp.h"
#include "transport/kcptun/packet_crypt.h"
#include "transport/kcptun/server.h"

namespace tarsel::transport::kcptun {
namespace {

namespace asio = boost::asio;
namespace nt = nerovik::testing;

constexpr char kInteropKey[] = "kcptun-interop-key";

struct PeerCase {
  const char* crypt;
  const char* mode;
  int smuxver;
  bool nocomp;
};

std::string CaseName(const ::testing::TestParamInfo<PeerCase>& info) {
  std::string n = std::string(info.param.crypt) + "_" + info.param.mode + "_v" +
                  std::to_string(info.param.smuxver) + (info.param.nocomp ? "_nocomp" : "_comp");
  for (char& ch : n) {
    if (ch == '-') ch = '_';
  }
  return n;
}

class KcptunServerPeer : public ::testing::TestWithParam<PeerCase> {};

TEST_P(KcptunServerPeer, StreamEchoesThroughServer) {
  if (nt::FindProgram("kcptun-server").empty()) GTEST_SKIP() << "kcptun-server not installed";
  const PeerCase& c = GetParam();
  nt::EchoServer echo;
  nt::TempDir dir("kcptun-peer");
  const uint16_t port = nt::FreePort();
  std::vector<std::string> argv = {"kcptun-server",
                                   "--listen",
                                   "127.0.0.1:" + std::to_string(port),
                                   "--target",
                                   "127.0.0.1:" + std::to_string(echo.Port()),
                                   "--key",
                                   kInteropKey,
                                   "--crypt",
                                   c.crypt,
                                   "--mode",
                                   c.mode,
                                   "--smuxver",
                                   std::to_string(c.smuxver),
                                   "--quiet"};
  if (c.nocomp) argv.push_back("--nocomp");
  nt::PeerProcess server(argv, {.log_file = dir.File("kcptun-server.log"), .env = {}});
  ASSERT_TRUE(server.Started());

  Config config;
  config.Key = kInteropKey;
  config.Crypt = c.crypt;
  config.Mode = c.mode;
  config.SmuxVer = c.smuxver;
  config.NoComp = c.nocomp;
  auto client = std::make_shared<Client>(config);

  // Past the 256 KiB a smux v2 peer assumes before the first window update.
  std::vector<uint8_t> payload(600 * 1024);
  std::mt19937 rng(11);
  for (auto& b : payload)
    b = static_cast<uint8_t>(rng());

  asio::io_context ioc;
  std::vector<uint8_t> got;
  Error failure;
  conn::RunTask(ioc, [&]() -> Task<void> {
    auto ex = co_await asio::this_coro::executor;
    DialFunc dial = [ex, port]() -> Task<Result<DialResult>> {
      asio::ip::udp::socket s(ex, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
      co_return DialResult{std::make_shared<conn::UdpConn>(std::move(s)),
                           conn::Addr::Udp(asio::ip::address_v4::loopback(), port)};
    };
    Result<conn::ConnPtr> stream = co_await client->OpenStream(dial);
    if (!stream) {
      failure = stream.error();
      client->Close();
      co_return;
    }
    conn::ConnPtr s = *stream;
    s->SetDeadline(conn::Clock::now() + std::chrono::seconds(30));
    conn::IoResult w = co_await s->Write(payload);
    if (w.err) failure = w.err;
    std::vector<uint8_t> buf(32768);
    while (!failure && got.size() < payload.size()) {
      conn::IoResult r = co_await s->Read(buf);
      got.insert(got.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.n));
      if (r.err) failure = r.err;
    }
    s->Close();
    client->Close();
  }());
  EXPECT_FALSE(failure) << failure.text();
  EXPECT_TRUE(got == payload) << "received " << got.size() << " of " << payload.size();
}

// Every cipher both ends know, in the default mode and framing; then the modes, the framing
// versions and compression on the default cipher.
const PeerCase kPeerCases[] = {
    {"aes", "fast", 1, false},     {"aes-128", "fast", 1, false},  {"aes-192", "fast", 1, false},
    {"salsa20", "fast", 1, false}, {"blowfish", "fast", 1, false}, {"twofish", "fast", 1, false},
    {"cast5", "fast", 1, false},   {"3des", "fast", 1, false},     {"tea", "fast", 1, false},
    {"xtea", "fast", 1, false},    {"xor", "fast", 1, false},      {"none", "fast", 1, false},
    {"aes", "normal", 1, true},    {"aes", "fast2", 2, false},     {"aes", "fast3", 2, true},
    {"aes", "manual", 1, false},   {"aes", "fast", 2, false},      {"aes", "fast", 1, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, KcptunServerPeer, ::testing::ValuesIn(kPeerCases), CaseName);

// kcptun-client's TCP port leads through the engine's server, whose streams echo.
class KcptunClientPeer : public ::testing::TestWithParam<PeerCase> {};

Task<void> EchoBack(conn::ConnPtr s) {
  std::vector<uint8_t> buf(16384);
  for (;;) {
    conn::IoResult r = co_await s->Read(buf);
    if (r.n > 0) {  // not in &&: g++ 12 miscompiles co_await there
      if ((co_await s->Write({buf.data(), r.n})).err) break;
    }
    if (r.err) break;
  }
  s->Close();
}

TEST_P(KcptunClientPeer, StreamEchoesThroughEngineServer) {
  if (nt::FindProgram("kcptun-client").empty()) GTEST_SKIP() << "kcptun-client not installed";
  const PeerCase& c = GetParam();
  Config config;
  config.Key = kInteropKey;
  config.Crypt = c.crypt;
  config.Mode = c.mode;
  config.SmuxVer = c.smuxver;
  config.NoComp = c.nocomp;
  Server server(config);
  asio::io_context ioc;
  auto pc = std::make_shared<conn::UdpConn>(
      asio::ip::udp::socket(ioc, {asio::ip::address_v4::loopback(), 0}));
  const uint16_t port = pc->LocalAddr().Port();
  asio::co_spawn(
      ioc,
      [&]() -> Task<void> {
        co_await server.Serve(pc, [](conn::ConnPtr s) {
          asio::co_spawn(s->get_executor(), EchoBack(s), asio::detached);
        });
      },
      asio::detached);
  std::thread engine([&] { ioc.run(); });

  nt::TempDir dir("kcptun-client-peer");
  const uint16_t local = nt::FreePort();
  std::vector<std::string> argv = {"kcptun-client",
                                   "--localaddr",
                                   "127.0.0.1:" + std::to_string(local),
                                   "--remoteaddr",
                                   "127.0.0.1:" + std::to_string(port),
                                   "--key",
                                   kInteropKey,
                                   "--crypt",
                                   c.crypt,
                                   "--mode",
                                   c.mode,
                                   "--smuxver",
                                   std::to_string(c.smuxver),
                                   "--quiet"};
  if (c.nocomp) argv.push_back("--nocomp");
  nt::PeerProcess client(argv, {.log_file = dir.File("kcptun-client.log"), .env = {}});
  EXPECT_TRUE(client.WaitListening(local)) << dir.Read("kcptun-client.log");

  std::vector<uint8_t> payload(600 * 1024), got;
  std::mt19937 rng(13);
  for (auto& b : payload)
    b = static_cast<uint8_t>(rng());
  asio::io_context tester;
  Error failure;
  conn::RunTask(tester, [&]() -> Task<void> {
    Result<std::shared_ptr<conn::TcpConn>> s =
        co_await conn::DialTcp({asio::ip::address_v4::loopback(), local});
    if (!s) {
      failure = s.error();
      co_return;
    }
    (*s)->SetDeadline(conn::Clock::now() + std::chrono::seconds(30));
    // Written while read: the echo's answer must not wait for the whole upload.
    asio::co_spawn(
        tester,
        [&, c = *s]() -> Task<void> {
          conn::IoResult w = co_await c->Write(payload);
          if (w.err) failure = w.err;
        },
        asio::detached);
    std::vector<uint8_t> buf(32768);
    while (!failure && got.size() < payload.size()) {
      conn::IoResult r = co_await (*s)->Read(buf);
      got.insert(got.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.n));
      if (r.err) failure = r.err;
    }
    (*s)->Close();
  }());
  pc->Close();
  engine.join();
  EXPECT_FALSE(failure) << failure.text() << "\n" << dir.Read("kcptun-client.log");
  EXPECT_TRUE(got == payload) << "received " << got.size() << " of " << payload.size();
}

INSTANTIATE_TEST_SUITE_P(Cases, KcptunClientPeer, ::testing::ValuesIn(kPeerCases), CaseName);

// Loses every sixth datagram it is asked to send.
class LossySender final : public conn::PacketConn {
 public:
  explicit LossySender(conn::PacketConnPtr inner) : inner_(std::move(inner)) {}
  conn::Executor get_executor() override { return inner_->get_executor(); }
  Task<conn::ReadFromResult> ReadFrom(std::span<uint8_t> p) override { return inner_->ReadFrom(p); }
  Task<conn::IoResult> WriteTo(std::span<const uint8_t> p, const conn::Addr& addr) override {
    if (++sent_ % 6 == 0) co_return conn::IoResult{p.size(), {}};
    co_return co_await inner_->WriteTo(p, addr);
  }
  Error Close() override { return inner_->Close(); }
  conn::Addr LocalAddr() override { return inner_->LocalAddr(); }
  Error SetReadDeadline(conn::Deadline t) override { return inner_->SetReadDeadline(t); }
  Error SetWriteDeadline(conn::Deadline t) override { return inner_->SetWriteDeadline(t); }

 private:
  conn::PacketConnPtr inner_;
  uint64_t sent_ = 0;
};

// Keeps every datagram that arrives and loses every sixth before the session sees it.
struct ReceivedDatagram {
  std::vector<uint8_t> bytes;
  bool lost = false;
};

class LossyReceiver final : public conn::PacketConn {
 public:
  LossyReceiver(conn::PacketConnPtr inner, std::vector<ReceivedDatagram>& log)
      : inner_(std::move(inner)), log_(log) {}
  conn::Executor get_executor() override { return inner_->get_executor(); }
  Task<conn::ReadFromResult> ReadFrom(std::span<uint8_t> p) override {
    for (;;) {
      conn::ReadFromResult r = co_await inner_->ReadFrom(p);
      if (r.err) co_return r;
      const bool lost = log_.size() % 6 == 5;
      log_.push_back({{p.begin(), p.begin() + static_cast<ptrdiff_t>(r.n)}, lost});
      if (!lost) co_return r;
    }
  }
  Task<conn::IoResult> WriteTo(std::span<const uint8_t> p, const conn::Addr& addr) override {
    return inner_->WriteTo(p, addr);
  }
  Error Close() override { return inner_->Close(); }
  conn::Addr LocalAddr() override { return inner_->LocalAddr(); }
  Error SetReadDeadline(conn::Deadline t) override { return inner_->SetReadDeadline(t); }
  Error SetWriteDeadline(conn::Deadline t) override { return inner_->SetWriteDeadline(t); }
  // The session sizes the socket's buffers through this.
  conn::PacketConn* Upstream() override { return inner_.get(); }

 private:
  conn::PacketConnPtr inner_;
  std::vector<ReceivedDatagram>& log_;
};

// Whether `b` is a run of whole KCP segments (24-byte head, then its data) of conversation
// `conv` with known commands: what a rebuilt data packet must be.
bool IsKcpOf(std::span<const uint8_t> b, uint32_t conv) {
  while (!b.empty()) {
    if (b.size() < kKcpOverhead) return false;
    const uint32_t c =
        uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    const uint32_t len =
        uint32_t(b[20]) | uint32_t(b[21]) << 8 | uint32_t(b[22]) << 16 | uint32_t(b[23]) << 24;
    if (c != conv || b[4] < 81 || b[4] > 84 || len > b.size() - kKcpOverhead) return false;
    b = b.subspan(kKcpOverhead + len);
  }
  return true;
}

// Writes `payload` into one stream of a client (default FEC shards, no compression) to
// kcptun-server's echo and reads it back; `wrap` dresses the client's UDP socket.
void EchoThroughPeer(uint16_t port,
                     const std::function<conn::PacketConnPtr(conn::PacketConnPtr)>& wrap,
                     const std::vector<uint8_t>& payload) {
  Config config;
  config.Key = kInteropKey;
  config.NoComp = true;
  auto client = std::make_shared<Client>(config);
  std::vector<uint8_t> got;
  asio::io_context ioc;
  Error failure;
  conn::RunTask(ioc, [&]() -> Task<void> {
    auto ex = co_await asio::this_coro::executor;
    DialFunc dial = [ex, port, &wrap]() -> Task<Result<DialResult>> {
      asio::ip::udp::socket s(ex, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
      co_return DialResult{wrap(std::make_shared<conn::UdpConn>(std::move(s))),
                           conn::Addr::Udp(asio::ip::address_v4::loopback(), port)};
    };
    Result<conn::ConnPtr> stream = co_await client->OpenStream(dial);
    if (!stream) {
      failure = stream.error();
      client->Close();
      co_return;
    }
    conn::ConnPtr s = *stream;
    s->SetDeadline(conn::Clock::now() + std::chrono::seconds(30));
    conn::IoResult w = co_await s->Write(payload);
    if (w.err) failure = w.err;
    std::vector<uint8_t> buf(32768);
    while (!failure && got.size() < payload.size()) {
      conn::IoResult r = co_await s->Read(buf);
      got.insert(got.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.n));
      if (r.err) failure = r.err;
    }
    s->Close();
    client->Close();
  }());
  EXPECT_FALSE(failure) << failure.text();
  EXPECT_TRUE(got == payload) << "received " << got.size() << " of " << payload.size();
}

std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
  std::vector<uint8_t> out(n);
  std::mt19937 rng(seed);
  for (auto& b : out)
    b = static_cast<uint8_t>(rng());
  return out;
}

// The peer rebuilds datagrams the link lost from our parity packets: its counters (written
// each second) show recovered packets and no wrongly rebuilt ones.
TEST(KcptunServerPeerFec, ParityRebuildsLostDatagrams) {
  if (nt::FindProgram("kcptun-server").empty()) GTEST_SKIP() << "kcptun-server not installed";
  nt::EchoServer echo;
  nt::TempDir dir("kcptun-fec");
  const uint16_t port = nt::FreePort();
  nt::PeerProcess server(
      {"kcptun-server", "--listen", "127.0.0.1:" + std::to_string(port), "--target",
       "127.0.0.1:" + std::to_string(echo.Port()), "--key", kInteropKey, "--crypt", "aes",
       "--nocomp", "--quiet", "--snmplog", dir.File("snmp.csv"), "--snmpperiod", "1"},
      {.log_file = dir.File("kcptun-server.log"), .env = {}});
  ASSERT_TRUE(server.Started());
  EchoThroughPeer(
      port,
      [](conn::PacketConnPtr pc) -> conn::PacketConnPtr {
        return std::make_shared<LossySender>(std::move(pc));
      },
      RandomBytes(300 * 1024, 17));

  // The last line of the counters, once a line written after the transfer is there.
  std::map<std::string, long long> counters;
  for (int attempt = 0; attempt < 40 && counters.empty(); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::istringstream csv(dir.Read("snmp.csv"));
    std::string header, line, last;
    std::getline(csv, header);
    while (std::getline(csv, line))
      last = line;
    if (last.empty() || attempt < 15) continue;
    std::istringstream names(header), values(last);
    std::string name, value;
    while (std::getline(names, name, ',') && std::getline(values, value, ',')) {
      counters[name] = std::stoll(value);
    }
  }
  ASSERT_FALSE(counters.empty()) << "no counters from kcptun-server";
  EXPECT_GT(counters["FECRecovered"], 0);
  EXPECT_EQ(counters["FECErrs"], 0);
}

// The other way: we rebuild what the peer's parity covers. Every sixth datagram from
// kcptun-server is lost before our session sees it; the kept datagrams, replayed through a
// decoder, rebuild lost data packets, and everything they rebuild is KCP segments of the
// session (on a loaded machine the kernel can drop datagrams too, and a data packet can come
// after its run's parity, so not every rebuilt packet is among those recorded as lost). KCP's
// own resending would carry the transfer even with a broken decoder, so the replay is the
// proof.
TEST(KcptunServerPeerFec, PeersParityRebuildsTheDatagramsWeLost) {
  if (nt::FindProgram("kcptun-server").empty()) GTEST_SKIP() << "kcptun-server not installed";
  nt::EchoServer echo;
  nt::TempDir dir("kcptun-fec-peer");
  const uint16_t port = nt::FreePort();
  nt::PeerProcess server({"kcptun-server", "--listen", "127.0.0.1:" + std::to_string(port),
                          "--target", "127.0.0.1:" + std::to_string(echo.Port()), "--key",
                          kInteropKey, "--crypt", "aes", "--nocomp", "--quiet"},
                         {.log_file = dir.File("kcptun-server.log"), .env = {}});
  ASSERT_TRUE(server.Started());
  std::vector<ReceivedDatagram> received;
  EchoThroughPeer(
      port,
      [&received](conn::PacketConnPtr pc) -> conn::PacketConnPtr {
        return std::make_shared<LossyReceiver>(std::move(pc), received);
      },
      RandomBytes(300 * 1024, 19));

  std::string crypt = "aes";
  PacketCryptPtr cipher = NewPacketCrypt(crypt, kInteropKey);
  FecDecoder decoder(10, 3);
  std::set<std::vector<uint8_t>> lost_kcp, sent_kcp;
  std::vector<std::span<uint8_t>> kept;
  for (ReceivedDatagram& d : received) {
    std::optional<std::span<uint8_t>> fec = cipher->Open(d.bytes);
    ASSERT_TRUE(fec) << "a datagram of the peer failed its checksum";
    ASSERT_GE(fec->size(), kFecHeaderSize);
    const uint16_t type = static_cast<uint16_t>((*fec)[4] | (*fec)[5] << 8);
    if (type == kFecTypeData && fec->size() >= kFecDataOverhead) {
      std::vector<uint8_t> kcp(fec->begin() + kFecDataOverhead, fec->end());
      if (d.lost) lost_kcp.insert(kcp);
      sent_kcp.insert(std::move(kcp));
    }
    if (!d.lost) kept.push_back(*fec);
  }
  ASSERT_FALSE(sent_kcp.empty());
  const std::vector<uint8_t>& any = *sent_kcp.begin();
  ASSERT_GE(any.size(), 4u);
  const uint32_t conv =
      uint32_t(any[0]) | uint32_t(any[1]) << 8 | uint32_t(any[2]) << 16 | uint32_t(any[3]) << 24;
  size_t rebuilt_lost = 0, wrongly_rebuilt = 0;
  for (std::span<uint8_t> fec : kept) {
    for (const std::vector<uint8_t>& r : decoder.Decode(fec)) {
      if (lost_kcp.contains(r)) ++rebuilt_lost;
      if (!sent_kcp.contains(r) && !IsKcpOf(r, conv)) ++wrongly_rebuilt;
    }
  }
  EXPECT_GT(lost_kcp.size(), 0u);
  EXPECT_GT(rebuilt_lost, 0u) << "no lost packet rebuilt from " << received.size() << " datagrams";
  EXPECT_EQ(wrongly_rebuilt, 0u);
}

}  // namespace
}  // namespace tarsel::transport::kcptun
