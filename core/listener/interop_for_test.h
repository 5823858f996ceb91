#pragma once
// What the protocol servers' interop tests share: the engine side of their fixtures, the file
// their clients download and the certificate the server shows, the DNS query their clients send
// through the server, and the count of a user's live flows in the statistics.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "tunnel/direct_tunnel_for_test.h"
#include "tunnel/tunnel.h"

#include "constant/metadata.h"
#include "tunnel/statistic/manager.h"
#include "tunnel/statistic/tracker.h"

namespace tarsel::listener::interop {

// The engine side of a protocol server's interop test: nginx serving a temporary directory (the
// test writes `file_` there), the real tunnel with its statistics, and an io_context run by two
// threads. Members the derived fixture adds (its servers) are destroyed before these.
class EngineFixture : public ::testing::Test {
 protected:
  explicit EngineFixture(const std::string& dir_name) : dir_(dir_name) {}

  // Starts the two engine threads: the end of SetUp.
  void RunEngine() {
    for (int i = 0; i < 2; ++i)
      threads_.emplace_back([this] { ioc_.run(); });
  }
  // Routes every connection DIRECT; with `record_users` the InUser of each one goes into
  // `users_`.
  void RouteDirect(bool record_users = false) {
    std::function<void(const constant::Metadata&)> on_route;
    if (record_users) {
      on_route = [this](const constant::Metadata& m) {
        std::lock_guard lock(users_mu_);
        users_.insert(m.InUser);
      };
    }
    ::tarsel::tunnel::testing::RouteEverythingDirect(*tunnel_, stats_, ioc_.get_executor(),
                                                     std::move(on_route));
  }
  // dnsmasq on a free port, answering `name` with `answer`; its port.
  uint16_t StartDnsmasq(const std::string& name, const std::string& answer) {
    const uint16_t port = nerovik::testing::FreePort();
    dnsmasq_.emplace(
        std::vector<std::string>{
            "dnsmasq", "--no-daemon", "--no-resolv", "--no-hosts", "--conf-file=/dev/null",
            "--listen-address=127.0.0.1", "--bind-interfaces", "--user=root",
            "--port=" + std::to_string(port), "--address=/" + name + "/" + answer},
        nerovik::testing::PeerOptions{.log_file = dir_.File("dnsmasq.log"), .env = {}});
    EXPECT_TRUE(dnsmasq_->WaitListening(port)) << dir_.Read("dnsmasq.log");
    return port;
  }
  // Stops them: the end of TearDown, once the servers are closed.
  void StopEngine() {
    work_.reset();
    ioc_.stop();
    for (auto& t : threads_)
      t.join();
  }

  nerovik::testing::TempDir dir_;
  std::string file_;
  nerovik::testing::NginxServer nginx_{{.root = dir_.Path()}};
  ::tarsel::tunnel::statistic::Manager stats_;
  boost::asio::io_context ioc_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ =
      boost::asio::make_work_guard(ioc_);
  std::vector<std::thread> threads_;
  std::shared_ptr<::tarsel::tunnel::Tunnel> tunnel_ = std::make_shared<::tarsel::tunnel::Tunnel>();
  std::optional<nerovik::testing::PeerProcess> dnsmasq_;
  std::mutex users_mu_;
  std::set<std::string> users_;  // InUser of every routed connection, when recorded
};

// `size` pseudo-random bytes from `seed`, written into `dir` as "file" for nginx to serve.
inline std::string WriteRandomFile(const nerovik::testing::TempDir& dir, size_t size,
                                   unsigned seed) {
  std::mt19937 rng(seed);
  std::string file(size, '\0');
  for (auto& ch : file)
    ch = static_cast<char>(rng());
  dir.Write("file", file);
  return file;
}

// A self-signed P-256 certificate for `name` (its subject and DNS name), valid for a day,
// written into `dir` as cert.pem and key.pem.
inline void WriteServerCertificate(const nerovik::testing::TempDir& dir, const std::string& name) {
  nerovik::testing::Shell(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=" +
      name + " -addext subjectAltName=DNS:" + name + " -keyout " + dir.File("key.pem") + " -out " +
      dir.File("cert.pem") + " 2>/dev/null");
}

// A recursive query for the A record of `name`, with the id `id`.
inline std::vector<uint8_t> DnsQuery(const std::string& name, uint16_t id) {
  std::vector<uint8_t> q = {
      static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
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
  q.insert(q.end(), {0, 1, 0, 1});
  return q;
}

// The live tunnel connections of `user`, by network.
inline size_t LiveFlows(::tarsel::tunnel::statistic::Manager& stats, const std::string& user,
                        constant::NetWork network) {
  size_t n = 0;
  stats.Range([&](const ::tarsel::tunnel::statistic::TrackerPtr& t) {
    auto info = t->Info();
    if (info && info->Metadata && info->Metadata->InUser == user &&
        info->Metadata->NetWork == network)
      ++n;
    return true;
  });
  return n;
}

}  // namespace tarsel::listener::interop
