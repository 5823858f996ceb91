// VMess over mKCP between the engine and v2ray, through the real tunnel and DIRECT to nginx and
// dnsmasq, under every camouflage header with and without a seed: the engine's "kcp" entry
// through its own "mkcp-config" server and through v2ray's kcp inbound, and v2ray's kcp outbound
// (behind a dokodemo-door) through the engine's server. The same paths carry files byte-exact
// through a relay that drops 2 % and 10 % of the datagrams of both directions.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <set>
#include <thread>

#include "adapter/outbound/register.h"
#include "adapter/parser.h"
#include "common/net/conn/run_for_test.h"
#include "common/structure/value.h"
#include "context/cancel/context.h"
#include "listener/interop_for_test.h"
#include "listener/vmess/listener.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace tarsel::listener::vmess {
namespace {

namespace asio = boost::asio;
namespace nt = nerovik::testing;
namespace conn = common::net::conn;

constexpr char kMkcpUser[] = "carol";
constexpr char kMkcpUuid[] = "5a0c8d3e-2f41-4b6a-8e9d-1c7b3a2f6e58";
constexpr char kMkcpServerName[] = "mkcp-server.nerovik.test";

// The camouflage headers v2ray 4.34 knows, each with and without a seed.
struct MkcpWire {
  std::string header;
  std::string seed;
  uint32_t capacity = 0;  // up- and downlink in MB/s; 0: the defaults
  std::string Name() const { return header + (seed.empty() ? "" : " seed"); }
};

std::vector<MkcpWire> EveryMkcpWire() {
  std::vector<MkcpWire> out;
  for (const char* h : {"none", "srtp", "utp", "wechat-video", "dtls", "wireguard"})
    for (const char* s : {"", "mkcp-interop-seed"})
      out.push_back({h, s});
  return out;
}

// v2ray's "kcpSettings" for `wire`, with `extra` keys.
std::string V2rayKcpStream(const MkcpWire& wire) {
  std::string kcp = R"({"header":{"type":")" + wire.header + R"("})";
  if (!wire.seed.empty()) kcp += R"(,"seed":")" + wire.seed + "\"";
  if (wire.capacity) {
    const std::string c = std::to_string(wire.capacity);
    kcp += R"(,"uplinkCapacity":)" + c + R"(,"downlinkCapacity":)" + c;
  }
  return R"({"network":"kcp","kcpSettings":)" + kcp + "}}";
}

// A relay that drops `loss` percent of the datagrams between a client and `target`.
class LossyPath {
 public:
  LossyPath(const nt::TempDir& dir, uint16_t listen, uint16_t target, int loss,
            const std::string& name)
      : port(listen), dir_(dir), name_(name) {
    process_ = nt::PeerProcess({"python3", LOSSY_UDP_RELAY, std::to_string(port),
                                std::to_string(target), std::to_string(loss), "7"},
                               {.log_file = dir.File(name + ".log"), .env = {}});
    for (int i = 0; i < 200 && dir.Read(name + ".log").find("ready") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Stops the relay; the datagrams it dropped.
  int Dropped() {
    process_.Stop();
    const std::string log = dir_.Read(name_ + ".log");
    const size_t at = log.find("dropped ");
    return at == std::string::npos ? -1 : std::stoi(log.substr(at + 8));
  }

  const uint16_t port;

 private:
  const nt::TempDir& dir_;
  std::string name_;
  nt::PeerProcess process_;
};

class VmessOverMkcp : public interop::EngineFixture {
 protected:
  VmessOverMkcp() : EngineFixture("vmess-mkcp") {}
  void SetUp() override {
    if (nt::FindProgram("v2ray").empty()) GTEST_SKIP() << "v2ray not installed";
    file_ = interop::WriteRandomFile(dir_, 600 * 1024, 11);
    interop::WriteServerCertificate(dir_, kMkcpServerName);
    ASSERT_TRUE(nginx_.Ready()) << nginx_.ErrorLog();
    handed_out_.insert(nginx_.Port());
    RouteDirect(/*record_users=*/true);
    RunEngine();
    client_thread_ = std::thread([this] { client_ioc_.run(); });
  }
  void TearDown() override {
    client_work_.reset();
    client_ioc_.stop();
    if (client_thread_.joinable()) client_thread_.join();
    servers_.clear();
    StopEngine();
  }

  // Runs `task` on the clients' own thread. A closed mKCP connection says goodbye for seconds
  // after its stream has ended; that goes on there while the next case runs.
  template <class T>
  T OnClientThread(conn::Task<T> task) {
    return asio::co_spawn(client_ioc_, std::move(task), asio::use_future).get();
  }

  // A free port not handed out before in this test: ports handed out are bound later, some for
  // UDP only.
  uint16_t UnusedPort() {
    for (;;) {
      const uint16_t p = nt::FreePort();
      if (handed_out_.insert(p).second) return p;
    }
  }

  // The engine's VMess server over mKCP with `wire`; its UDP port.
  uint16_t ServeMkcp(const MkcpWire& wire, bool tls = false) {
    VmessServer config;
    config.Enable = true;
    const uint16_t port = UnusedPort();
    config.Listen = "127.0.0.1:" + std::to_string(port);
    config.Users = {{kMkcpUser, kMkcpUuid, 0}};
    config.MKCPConfig.Enable = true;
    config.MKCPConfig.Header = wire.header;
    config.MKCPConfig.Seed = wire.seed;
    config.MKCPConfig.UplinkCapacity = wire.capacity;
    config.MKCPConfig.DownlinkCapacity = wire.capacity;
    if (tls) {
      config.Certificate = dir_.Read("cert.pem");
      config.PrivateKey = dir_.Read("key.pem");
    }
    auto l = NewListener({ioc_.get_executor(), component::listen::NewListenConfig(), tunnel_, {}},
                         config);
    EXPECT_TRUE(l) << (l ? "" : l.error().text());
    if (!l) return 0;
    servers_.push_back(*l);
    return port;
  }

  // GET /`name` through `proxy`; the body, or what went wrong.
  std::string FetchOverMkcp(const std::shared_ptr<constant::ProxyAdapter>& proxy,
                            const std::string& name = "file") {
    return OnClientThread<std::string>([&]() -> conn::Task<std::string> {
      auto tcp = std::make_shared<constant::Metadata>();
      tcp->NetWork = constant::TCP;
      tcp->DstIP = asio::ip::address_v4::loopback();
      tcp->DstPort = nginx_.Port();
      auto stream = co_await proxy->DialContext(context::Context::Background(), tcp);
      if (!stream) co_return "dial: " + stream.error().text();
      (*stream)->SetDeadline(conn::Clock::now() + std::chrono::seconds(60));
      co_await (*stream)->Write(conn::Bytes("GET /" + name + " HTTP/1.0\r\nHost: x\r\n\r\n"));
      std::string response;
      std::vector<uint8_t> buf(16384);
      for (;;) {
        auto r = co_await (*stream)->Read(buf);
        response += conn::Text(std::span(buf).first(r.n));
        if (r.err) break;
      }
      (*stream)->Close();
      proxy->Close();
      const size_t at = response.find("\r\n\r\n");
      co_return at == std::string::npos ? "no response: " + response.substr(0, 200)
                                        : response.substr(at + 4);
    }());
  }

  // A DNS query over a VMess UDP stream of `proxy`; true when dnsmasq's answer came back.
  bool ResolveOverMkcp(const std::shared_ptr<constant::ProxyAdapter>& proxy, uint16_t dns_port) {
    const std::vector<uint8_t> query = interop::DnsQuery("through.mkcp.test", 0x4b43);
    return OnClientThread<bool>([&]() -> conn::Task<bool> {
      auto udp = std::make_shared<constant::Metadata>();
      udp->NetWork = constant::UDP;
      udp->DstIP = asio::ip::address_v4::loopback();
      udp->DstPort = dns_port;
      auto pc = co_await proxy->ListenPacketContext(context::Context::Background(), udp);
      EXPECT_TRUE(pc.ok()) << pc.error().text();
      if (!pc) co_return false;
      const conn::Addr dns = conn::Addr::Udp(asio::ip::address_v4::loopback(), dns_port);
      bool ok = false;
      for (int attempt = 0; attempt < 5 && !ok; ++attempt) {
        co_await (*pc)->WriteTo(query, dns);
        (*pc)->SetReadDeadline(conn::Clock::now() + std::chrono::seconds(2));
        std::vector<uint8_t> buf(1024);
        conn::ReadFromResult got = co_await (*pc)->ReadFrom(buf);
        ok = !got.err && got.n > 4 && buf[0] == 0x4b && buf[1] == 0x43 && buf[got.n - 4] == 10 &&
             buf[got.n - 1] == 7;
      }
      (*pc)->Close();
      proxy->Close();
      co_return ok;
    }());
  }

  // One v2ray VMess server with a kcp inbound per `wires` item (ports in `ports`); it has
  // started once its TCP marker listens.
  nt::PeerProcess StartV2rayServers(const std::vector<MkcpWire>& wires,
                                    const std::vector<uint16_t>& ports) {
    std::string inbounds;
    for (size_t i = 0; i < wires.size(); ++i) {
      inbounds += R"({"listen":"127.0.0.1","port":)" + std::to_string(ports[i]) +
                  R"(,"protocol":"vmess","settings":{"clients":[{"id":")" + kMkcpUuid +
                  R"(","alterId":0}]},"streamSettings":)" + V2rayKcpStream(wires[i]) + "},";
    }
    const uint16_t marker = UnusedPort();
    inbounds += R"({"listen":"127.0.0.1","port":)" + std::to_string(marker) +
                R"(,"protocol":"dokodemo-door","settings":{"address":"127.0.0.1","port":)" +
                std::to_string(nginx_.Port()) + R"(,"network":"tcp"}})";
    const std::string config = dir_.Write(
        "v2ray-kcp-server.json", R"({"log":{"loglevel":"warning"},"inbounds":[)" + inbounds +
                                     R"(],"outbounds":[{"protocol":"freedom"}]})");
    nt::PeerProcess v2ray({"v2ray", "-config", config},
                          {.log_file = dir_.File("v2ray-kcp-server.log"), .env = {}});
    EXPECT_TRUE(v2ray.WaitListening(marker)) << dir_.Read("v2ray-kcp-server.log");
    return v2ray;
  }

  // One v2ray client: a dokodemo-door (TCP and UDP, to `target`) per `wires` item on
  // `doors[i]`, each routed to a VMess kcp outbound towards 127.0.0.1:`servers[i]`.
  nt::PeerProcess StartV2rayClients(const std::vector<MkcpWire>& wires,
                                    const std::vector<uint16_t>& doors,
                                    const std::vector<uint16_t>& servers, uint16_t target) {
    std::string inbounds, outbounds, rules;
    for (size_t i = 0; i < wires.size(); ++i) {
      const std::string n = std::to_string(i);
      if (i) {
        inbounds += ",";
        outbounds += ",";
        rules += ",";
      }
      inbounds += R"({"tag":"door)" + n + R"(","listen":"127.0.0.1","port":)" +
                  std::to_string(doors[i]) +
                  R"(,"protocol":"dokodemo-door","settings":{"address":"127.0.0.1","port":)" +
                  std::to_string(target) + R"(,"network":"tcp,udp"}})";
      outbounds += R"({"tag":"kcp)" + n +
                   R"(","protocol":"vmess","settings":{"vnext":[{"address":"127.0.0.1","port":)" +
                   std::to_string(servers[i]) + R"(,"users":[{"id":")" + kMkcpUuid +
                   R"(","alterId":0,"security":"aes-128-gcm"}]}]},"streamSettings":)" +
                   V2rayKcpStream(wires[i]) + "}";
      rules +=
          R"({"type":"field","inboundTag":["door)" + n + R"("],"outboundTag":"kcp)" + n + "\"}";
    }
    const std::string config =
        dir_.Write("v2ray-kcp-client.json", R"({"log":{"loglevel":"warning"},"inbounds":[)" +
                                                inbounds + R"(],"outbounds":[)" + outbounds +
                                                R"(],"routing":{"rules":[)" + rules + "]}}");
    nt::PeerProcess v2ray({"v2ray", "-config", config},
                          {.log_file = dir_.File("v2ray-kcp-client.log"), .env = {}});
    for (uint16_t d : doors)
      EXPECT_TRUE(v2ray.WaitListening(d)) << dir_.Read("v2ray-kcp-client.log");
    return v2ray;
  }

  // /`file` fetched with curl through a door: true when it equals `expected`.
  bool CurlThrough(uint16_t door, const std::string& name, const std::string& file = "file") {
    const std::string out = dir_.File("curl-" + name);
    nt::Shell("curl -s --max-time 120 -o " + out + " http://127.0.0.1:" + std::to_string(door) +
              "/" + file);
    return dir_.Read("curl-" + name) == dir_.Read(file);
  }

  std::vector<std::shared_ptr<Listener>> servers_;
  std::set<uint16_t> handed_out_;
  asio::io_context client_ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> client_work_ =
      asio::make_work_guard(client_ioc_);
  std::thread client_thread_;
};

// The engine's "kcp" entry for a server on `port` with `wire`, and more entry keys.
std::shared_ptr<constant::ProxyAdapter> MkcpAdapter(uint16_t port, const MkcpWire& wire,
                                                    const std::string& extra = "") {
  adapter::outbound::RegisterProxyTypes();
  std::string opts = R"("header":")" + wire.header + "\"";
  if (!wire.seed.empty()) opts += R"(,"seed":")" + wire.seed + "\"";
  if (wire.capacity) {
    const std::string c = std::to_string(wire.capacity);
    opts += R"(,"uplink-capacity":)" + c + R"(,"downlink-capacity":)" + c;
  }
  auto entry = common::structure::FromJSON(
      R"({"name":"k","type":"vmess","server":"127.0.0.1","port":)" + std::to_string(port) +
      R"(,"udp":true,"uuid":")" + kMkcpUuid +
      R"(","alterId":0,"cipher":"aes-128-gcm","network":"kcp","mkcp-opts":{)" + opts + "}" + extra +
      "}");
  EXPECT_TRUE(entry.ok());
  auto proxy = adapter::ParseProxy(*entry);
  EXPECT_TRUE(proxy.ok()) << proxy.error().text();
  if (!proxy) return nullptr;
  return *proxy;
}

// The engine's client through the engine's server, under every wire, then TLS over mKCP: the
// download is byte-exact, the flow is the user's, and a DNS query gets dnsmasq's answer.
TEST_F(VmessOverMkcp, OwnClientThroughOwnServer) {
  const uint16_t dns = StartDnsmasq("through.mkcp.test", "10.9.8.7");
  handed_out_.insert(dns);
  struct Case {
    MkcpWire wire;
    bool tls;
  };
  std::vector<Case> cases;
  for (const MkcpWire& w : EveryMkcpWire())
    cases.push_back({w, false});
  cases.push_back({{"dtls", "mkcp-interop-seed"}, true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wire.Name() + (c.tls ? " tls" : ""));
    const uint16_t port = ServeMkcp(c.wire, c.tls);
    ASSERT_NE(port, 0);
    const std::string tls = c.tls ? std::string(R"(,"tls":true,"skip-cert-verify":true,)") +
                                        R"("servername":")" + kMkcpServerName + "\""
                                  : "";
    const std::string body = FetchOverMkcp(MkcpAdapter(port, c.wire, tls));
    EXPECT_EQ(body.size(), file_.size()) << body.substr(0, 300);
    EXPECT_TRUE(body == file_) << "downloaded bytes differ";
    EXPECT_TRUE(ResolveOverMkcp(MkcpAdapter(port, c.wire, tls), dns));
  }
  std::lock_guard lock(users_mu_);
  EXPECT_EQ(users_, std::set<std::string>{kMkcpUser}) << "flows are not the user's";
}

// The engine's client through v2ray's kcp inbounds: v2ray reads the engine's datagrams.
TEST_F(VmessOverMkcp, OwnClientThroughV2rayServer) {
  const uint16_t dns = StartDnsmasq("through.mkcp.test", "10.9.8.7");
  handed_out_.insert(dns);
  const std::vector<MkcpWire> wires = EveryMkcpWire();
  std::vector<uint16_t> ports;
  for (size_t i = 0; i < wires.size(); ++i)
    ports.push_back(UnusedPort());
  nt::PeerProcess v2ray = StartV2rayServers(wires, ports);
  for (size_t i = 0; i < wires.size(); ++i) {
    SCOPED_TRACE(wires[i].Name());
    const std::string body = FetchOverMkcp(MkcpAdapter(ports[i], wires[i]));
    EXPECT_EQ(body.size(), file_.size()) << body.substr(0, 300);
    EXPECT_TRUE(body == file_) << "downloaded bytes differ";
    EXPECT_TRUE(ResolveOverMkcp(MkcpAdapter(ports[i], wires[i]), dns));
  }
  if (HasFailure()) ADD_FAILURE() << dir_.Read("v2ray-kcp-server.log");
}

// v2ray's kcp outbounds through the engine's servers: the engine reads v2ray's datagrams; curl
// and dig through the doors.
TEST_F(VmessOverMkcp, V2rayClientThroughOwnServer) {
  const uint16_t dns = StartDnsmasq("through.mkcp.test", "10.9.8.7");
  handed_out_.insert(dns);
  const std::vector<MkcpWire> wires = EveryMkcpWire();
  std::vector<uint16_t> servers, web_doors, dns_doors;
  for (const MkcpWire& w : wires) {
    servers.push_back(ServeMkcp(w));
    ASSERT_NE(servers.back(), 0);
    web_doors.push_back(UnusedPort());
    dns_doors.push_back(UnusedPort());
  }
  nt::PeerProcess web = StartV2rayClients(wires, web_doors, servers, nginx_.Port());
  for (size_t i = 0; i < wires.size(); ++i) {
    SCOPED_TRACE(wires[i].Name());
    EXPECT_TRUE(CurlThrough(web_doors[i], std::to_string(i))) << "downloaded bytes differ";
  }
  web.Stop();
  nt::PeerProcess resolver = StartV2rayClients(wires, dns_doors, servers, dns);
  for (size_t i = 0; i < wires.size(); ++i) {
    SCOPED_TRACE(wires[i].Name());
    EXPECT_EQ(nt::Shell("dig @127.0.0.1 -p " + std::to_string(dns_doors[i]) +
                        " through.mkcp.test A +short +time=2 +tries=3"),
              "10.9.8.7\n");
  }
  if (HasFailure()) ADD_FAILURE() << dir_.Read("v2ray-kcp-client.log");
  std::lock_guard lock(users_mu_);
  EXPECT_EQ(users_, std::set<std::string>{kMkcpUser}) << "flows are not the user's";
}

// Through a relay that drops 2 % and 10 % of the datagrams both ways, under the plain wire and
// dtls with a seed: the engine's client to v2ray's server and v2ray's client to the engine's
// server download byte-exact.
TEST_F(VmessOverMkcp, LossyPathsCarryFilesByteExact) {
  const std::vector<MkcpWire> wires = {{"none", ""}, {"dtls", "mkcp-interop-seed"}};
  std::vector<uint16_t> v2ray_ports;
  for (size_t i = 0; i < wires.size(); ++i)
    v2ray_ports.push_back(UnusedPort());
  nt::PeerProcess v2ray_server = StartV2rayServers(wires, v2ray_ports);
  for (int loss : {2, 10}) {
    for (size_t i = 0; i < wires.size(); ++i) {
      const std::string name = wires[i].Name() + " " + std::to_string(loss) + "%";
      SCOPED_TRACE(name);
      {
        LossyPath path(dir_, UnusedPort(), v2ray_ports[i], loss, "relay-to-v2ray");
        const std::string body = FetchOverMkcp(MkcpAdapter(path.port, wires[i]));
        EXPECT_EQ(body.size(), file_.size()) << "own client: " << body.substr(0, 300);
        EXPECT_TRUE(body == file_) << "own client: downloaded bytes differ";
        EXPECT_GT(path.Dropped(), 0) << "the relay dropped nothing";
      }
      {
        const uint16_t server = ServeMkcp(wires[i]);
        ASSERT_NE(server, 0);
        LossyPath path(dir_, UnusedPort(), server, loss, "relay-to-own");
        const uint16_t door = UnusedPort();
        nt::PeerProcess client = StartV2rayClients({wires[i]}, {door}, {path.port}, nginx_.Port());
        EXPECT_TRUE(CurlThrough(door, "lossy")) << "v2ray client: downloaded bytes differ";
        EXPECT_GT(path.Dropped(), 0) << "the relay dropped nothing";
      }
    }
  }
}

// 50 MB from nginx, byte-exact, both ways with v2ray over the plain wire at capacities 100/100:
// long transfers run the windows, wrap nothing and end cleanly.
TEST_F(VmessOverMkcp, DISABLED_FiftyMegabytesBothWays) {
  const std::string big = interop::WriteRandomFile(dir_, 50 * 1024 * 1024, 5);
  const MkcpWire wire{"none", "", 100};
  const uint16_t v2ray_port = UnusedPort();
  nt::PeerProcess v2ray_server = StartV2rayServers({wire}, {v2ray_port});
  const std::string body = FetchOverMkcp(MkcpAdapter(v2ray_port, wire));
  EXPECT_EQ(body.size(), big.size()) << body.substr(0, 300);
  EXPECT_TRUE(body == big) << "own client: downloaded bytes differ";

  const uint16_t server = ServeMkcp(wire);
  ASSERT_NE(server, 0);
  const uint16_t door = UnusedPort();
  nt::PeerProcess client = StartV2rayClients({wire}, {door}, {server}, nginx_.Port());
  EXPECT_TRUE(CurlThrough(door, "big")) << "v2ray client: downloaded bytes differ";
}

}  // namespace
}  // namespace tarsel::listener::vmess
