#pragma once
// What the interop tests of the V2-family adapters share: nginx with one random file, dnsmasq
// with one name, a certificate the engine trusts, servers started on free ports, and a
// download and a DNS query through an adapter.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "component/ca/cert_pool.h"
#include "constant/adapters.h"
#include "context/cancel/context.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace tarsel::adapter::outbound::interop_test {

namespace asio = boost::asio;
namespace conn = common::net::conn;
namespace nt = nerovik::testing;

inline constexpr size_t kFileSize = 400 * 1024;
inline constexpr char kQueryName[] = "probe.nerovik.test";
inline const std::vector<uint8_t> kAnswerIP = {10, 9, 8, 7};

class Peers {
 public:
  Peers(const std::string& name, const std::string& server_name) : dir_(name) {
    std::mt19937 rng(11);
    file_.resize(kFileSize);
    for (auto& b : file_)
      b = static_cast<uint8_t>(rng());
    dir_.Write("file", std::string(file_.begin(), file_.end()));
    nt::Shell(std::string("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes ") +
              "-days 1 -subj /CN=" + server_name + " -addext subjectAltName=DNS:" + server_name +
              " -keyout " + dir_.File("key.pem") + " -out " + dir_.File("cert.pem") +
              " 2>/dev/null");
    dns_port_ = nt::FreePort();
    dnsmasq_ =
        nt::PeerProcess({"dnsmasq", "--no-daemon", "--no-resolv", "--no-hosts",
                         "--conf-file=/dev/null", "--listen-address=127.0.0.1", "--bind-interfaces",
                         "--user=root", "--port=" + std::to_string(dns_port_),
                         std::string("--address=/") + kQueryName + "/10.9.8.7"},
                        {.log_file = dir_.File("dnsmasq.log"), .env = {}});
  }

  std::string Ready() {
    if (!nginx_.Ready()) return "nginx did not start: " + nginx_.ErrorLog();
    if (!dnsmasq_.Started() || !dnsmasq_.Running()) return "dnsmasq did not start";
    if (Error err = component::ca::AddCertificate(dir_.Read("cert.pem")))
      return "certificate not trusted: " + err.text();
    return "";
  }

  const std::vector<uint8_t>& File() const { return file_; }
  uint16_t HttpPort() const { return nginx_.Port(); }
  uint16_t DnsPort() const { return dns_port_; }
  nt::TempDir& Dir() { return dir_; }

 private:
  nt::TempDir dir_;
  std::vector<uint8_t> file_;
  uint16_t dns_port_ = 0;
  nt::NginxServer nginx_{{.root = dir_.Path()}};
  nt::PeerProcess dnsmasq_;
};

// A server on a free port; a port taken by a parallel test before the server binds it makes it
// exit, and it is started again on another.
struct Server {
  nt::PeerProcess process;
  uint16_t port = 0;
  std::string log;
};

inline Server StartServer(Peers& peers, const std::string& name,
                          const std::function<std::vector<std::string>(uint16_t)>& command) {
  Server s;
  s.log = peers.Dir().File(name + ".log");
  for (int attempt = 0; attempt < 3; ++attempt) {
    s.port = nt::FreePort();
    s.process = nt::PeerProcess(command(s.port), {.log_file = s.log, .env = {}});
    if (s.process.WaitListening(s.port)) break;
  }
  return s;
}

// GET /file over the adapter's stream; returns the body.
inline conn::Task<std::vector<uint8_t>> Download(std::shared_ptr<constant::ProxyAdapter> proxy,
                                                 uint16_t http_port) {
  auto metadata = std::make_shared<constant::Metadata>();
  metadata->NetWork = constant::TCP;
  metadata->DstIP = asio::ip::address_v4::loopback();
  metadata->DstPort = http_port;
  auto c = co_await proxy->DialContext(context::Context::Background(), metadata);
  EXPECT_TRUE(c.ok()) << c.error().text();
  if (!c) co_return std::vector<uint8_t>{};
  (*c)->SetDeadline(conn::Clock::now() + std::chrono::seconds(20));
  const std::string request = "GET /file HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  conn::IoResult w = co_await (*c)->Write(conn::Bytes(request));
  EXPECT_FALSE(w.err) << w.err.text();
  std::vector<uint8_t> response;
  std::vector<uint8_t> buf(32 * 1024);
  for (;;) {
    conn::IoResult r = co_await (*c)->Read(buf);
    response.insert(response.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.n));
    if (r.err) {
      EXPECT_TRUE(Is(r.err, conn::kEOF)) << r.err.text();
      break;
    }
  }
  (*c)->Close();
  const std::string separator = "\r\n\r\n";
  auto body = std::search(response.begin(), response.end(), separator.begin(), separator.end());
  EXPECT_EQ(std::string(response.begin(), response.begin() + std::min<size_t>(response.size(), 12)),
            "HTTP/1.1 200");
  if (body == response.end()) co_return std::vector<uint8_t>{};
  co_return std::vector<uint8_t>(body + 4, response.end());
}

inline std::vector<uint8_t> Query(uint16_t id) {
  std::vector<uint8_t> q = {
      static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  const std::string name = kQueryName;
  size_t start = 0;
  while (start <= name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    q.push_back(static_cast<uint8_t>(dot - start));
    q.insert(q.end(), name.begin() + static_cast<std::ptrdiff_t>(start),
             name.begin() + static_cast<std::ptrdiff_t>(dot));
    start = dot + 1;
  }
  q.push_back(0);
  q.insert(q.end(), {0, 1, 0, 1});  // A, IN
  return q;
}

// One A query to dnsmasq through the adapter's packet connection; expects the configured
// answer, reported as coming from dnsmasq.
inline conn::Task<void> Resolve(std::shared_ptr<constant::ProxyAdapter> proxy, uint16_t dns_port) {
  auto metadata = std::make_shared<constant::Metadata>();
  metadata->NetWork = constant::UDP;
  metadata->DstIP = asio::ip::address_v4::loopback();
  metadata->DstPort = dns_port;
  metadata->SrcIP = asio::ip::address_v4::loopback();
  metadata->SrcPort = 40000;
  auto pc = co_await proxy->ListenPacketContext(context::Context::Background(), metadata);
  EXPECT_TRUE(pc.ok()) << pc.error().text();
  if (!pc) co_return;
  const conn::Addr dns = conn::Addr::Udp(asio::ip::address_v4::loopback(), dns_port);
  for (uint16_t attempt = 1; attempt <= 5; ++attempt) {
    const std::vector<uint8_t> query = Query(0x5100 + attempt);
    conn::IoResult w = co_await (*pc)->WriteTo(query, dns);
    EXPECT_FALSE(w.err) << w.err.text();
    (*pc)->SetReadDeadline(conn::Clock::now() + std::chrono::seconds(3));
    std::vector<uint8_t> buf(2048);
    conn::ReadFromResult r = co_await (*pc)->ReadFrom(buf);
    while (!r.err && r.n >= 2 && (buf[0] != query[0] || buf[1] != query[1]))
      r = co_await (*pc)->ReadFrom(buf);
    if (r.err) continue;
    buf.resize(r.n);
    EXPECT_EQ(r.addr.String(), dns.String());
    EXPECT_GE(buf.size(), query.size() + 16);
    if (buf.size() < query.size() + 16) break;
    EXPECT_EQ((buf[6] << 8) | buf[7], 1) << "one answer";
    EXPECT_TRUE(std::equal(kAnswerIP.begin(), kAnswerIP.end(), buf.end() - 4));
    (*pc)->Close();
    co_return;
  }
  ADD_FAILURE() << "no DNS answer came back";
  (*pc)->Close();
}

}  // namespace tarsel::adapter::outbound::interop_test
