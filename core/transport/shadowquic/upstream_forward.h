#pragma once
// Hands a client that did not prove a JLS user, whole, to the real site the server stands for:
// each refused connection (client address and first Destination Connection ID) gets a socket to
// the upstream through the packet dialer; the client's datagrams go there as they came and the
// site's answers come back through the server's socket, at most at the rate limit. The site's
// connection IDs are learnt from its long-header packets, so the client's later packets find
// their entry. An entry idle for 30 seconds is dropped.
//
// Everything runs on the server socket's executor.
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/errors/result.h"
#include "transport/quic/refused_clients.h"

namespace tarsel::transport::shadowquic {

namespace nc = common::net::conn;

// A packet connection to the upstream at "host:port" (network "udp") and the address its writes
// go to.
using UpstreamDialer = std::function<nc::Task<Result<std::pair<nc::PacketConnPtr, nc::Addr>>>(
    std::string network, std::string address)>;

struct UpstreamForwardOption {
  std::string Addr;
  uint64_t RateLimit = 0;  // bits per second of the site's answers; 0: unlimited
  UpstreamDialer Dial;
  std::chrono::steady_clock::duration Idle = std::chrono::seconds(30);
};

class UpstreamForward final : public quic::RefusedClients,
                              public std::enable_shared_from_this<UpstreamForward> {
 public:
  static std::shared_ptr<UpstreamForward> New(UpstreamForwardOption option);
  ~UpstreamForward() override;

  void Refused(const nc::Addr& from, std::vector<uint8_t> dcid,
               std::vector<std::vector<uint8_t>> datagrams, const nc::PacketConnPtr& via) override;
  bool Take(std::span<const uint8_t> datagram, const nc::Addr& from,
            const nc::PacketConnPtr& via) override;

  size_t Entries() const { return entries_.size(); }

 private:
  struct Entry;
  explicit UpstreamForward(UpstreamForwardOption option) : option_(std::move(option)) {}
  nc::Task<void> Open(std::shared_ptr<Entry> e);
  nc::Task<void> Answer(std::shared_ptr<Entry> e);
  nc::Task<void> Send(std::shared_ptr<Entry> e, std::vector<uint8_t> datagram);
  nc::Task<void> Expire(std::shared_ptr<Entry> e);
  void Drop(const std::shared_ptr<Entry>& e);

  UpstreamForwardOption option_;
  // By client address.
  std::multimap<std::string, std::shared_ptr<Entry>> entries_;
};

}  // namespace tarsel::transport::shadowquic
