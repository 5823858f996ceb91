#pragma once
// What the EasyTier outbound requires of an embedded EasyTier network client: a host that runs
// nodes, given the engine's socket, DNS and local-address services, and the node instances it
// creates from a TOML configuration text. The client's inner working is its own.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/packet_conn.h"
#include "component/easytier/services.h"
#include "constant/context_fwd.h"

namespace platform::easytier {

namespace nc = tarsel::common::net::conn;
using tarsel::Error;
using tarsel::Result;
using tarsel::context::ContextPtr;

// The running node's own entry in the overlay.
struct NodeInfo {
  std::string Hostname;
  std::string IPv4;  // may carry a prefix length ("10.144.0.2/24"); empty when none
};

// One peer of the node's route table.
struct Route {
  std::string Hostname;
  std::optional<uint32_t> IPv4;  // first octet in the most significant byte
};

class Instance {
 public:
  virtual ~Instance() = default;
  // The identifier the node keeps between runs (given at creation, or one it picked).
  virtual std::string ID() const = 0;
  // Joins the network; `ctx` is the node's whole life.
  virtual nc::Task<Error> Start(ContextPtr ctx) = 0;
  // A TCP stream to an overlay address ("tcp4", "ip:port").
  virtual nc::Task<Result<nc::ConnPtr>> Dial(ContextPtr ctx, std::string network,
                                             std::string address) = 0;
  // A UDP socket inside the overlay ("udp4", ":0").
  virtual nc::Task<Result<nc::PacketConnPtr>> ListenPacket(ContextPtr ctx, std::string network,
                                                           std::string local) = 0;
  // None while the node knows nothing about itself yet.
  virtual nc::Task<Result<std::optional<NodeInfo>>> MyNodeInfo(ContextPtr ctx) = 0;
  virtual nc::Task<Result<std::vector<Route>>> Routes(ContextPtr ctx) = 0;
  // Leaves the network, giving up at `deadline`.
  virtual Error Close(std::chrono::steady_clock::time_point deadline) = 0;
};

class Host {
 public:
  virtual ~Host() = default;
  // A node from its configuration text; an empty `id` lets the node pick a new identifier.
  virtual nc::Task<Result<std::shared_ptr<Instance>>> CreateInstance(ContextPtr ctx,
                                                                     std::string config_toml,
                                                                     std::string name,
                                                                     std::string id) = 0;
  virtual Error Close(std::chrono::steady_clock::time_point deadline) = 0;
};

}  // namespace platform::easytier
