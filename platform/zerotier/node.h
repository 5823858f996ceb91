#pragma once
// What the ZeroTier outbound requires of a ZeroTier node: the node itself, its wire transport
// and the IP link that carries IP over the network's Ethernet frames. The node and its
// companions call back on threads of their own; every operation here may be called from any
// thread. An empty error text means success.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "platform/zerotier/state_store.h"

namespace platform::zerotier {

using NetworkId = uint64_t;
using NodeAddress = uint64_t;  // the low 40 bits
using Mac = std::array<uint8_t, 6>;

// A failure text, or what was made.
template <class T>
struct Made {
  std::unique_ptr<T> value;
  std::string error;
};

struct Identity {
  NodeAddress address = 0;
  std::array<uint8_t, 64> public_key{};
  std::vector<uint8_t> private_key;  // empty for a public identity
  bool HasPrivateKey() const { return !private_key.empty(); }
};

// A root world definition, as the facility parsed it.
class Planet {
 public:
  virtual ~Planet() = default;
};

struct Endpoint {
  boost::asio::ip::address address;
  uint16_t port = 0;
  bool empty = true;
  std::string String() const;
};

struct Prefix {
  boost::asio::ip::address address;
  int bits = 0;
  bool operator==(const Prefix&) const = default;
  std::string String() const;
};

struct Route {
  Prefix target;
  std::optional<boost::asio::ip::address> via;
  bool operator==(const Route&) const = default;
  std::string String() const;
};

struct DnsServer {
  boost::asio::ip::address address;
  std::optional<uint16_t> port;
  bool operator==(const DnsServer&) const = default;
};

struct NetworkConfig {
  NetworkId network = 0;
  std::string name;
  int mtu = 0;
  std::vector<Prefix> managed;  // the addresses the controller assigned
  std::vector<Route> routes;
  std::vector<DnsServer> dns;
  bool operator==(const NetworkConfig&) const = default;
};

enum class NetworkStatus { kRequestingConfiguration, kOk, kAccessDenied, kNotFound, kAuthRequired };

struct NetworkInfo {
  bool found = false;
  NetworkStatus status = NetworkStatus::kRequestingConfiguration;
  NetworkConfig config;
};

enum class EventKind {
  kNodeUp,
  kNodeOnline,
  kNodeOffline,
  kNodeDown,
  kNodeIdentityCollision,
  kNetworkConfigPending,
  kNetworkConfigReady,
  kNetworkConfigChanged,
  kNetworkAccessDenied,
  kNetworkNotFound,
  kNetworkAuthRequired,
  kNetworkLeft,
  kPeerIdentityLearned,
  kPeerPathLearned,
  kPeerRouteChanged,
  kLocalSurfaceChanged,
};

enum class PeerRole { kLeaf, kMoon, kPlanet };
enum class PeerRoute { kDirect, kUpstreamRelay, kOther };

struct Event {
  int kind = 0;  // an EventKind, or a number no kind has
  NodeAddress node = 0;
  NodeAddress peer = 0;
  NodeAddress reporter = 0;
  PeerRole role = PeerRole::kLeaf;
  PeerRole reporter_role = PeerRole::kLeaf;
  NetworkId network = 0;
  int route = 0;  // a PeerRoute, or a number no route has
  Endpoint endpoint;
  Endpoint previous_endpoint;
  int path_count = 0;
  std::string auth_info;
};

struct Frame {
  NetworkId network = 0;
  Mac source{};
  Mac destination{};
  uint16_t ether_type = 0;
  std::vector<uint8_t> payload;
};

class FrameSender {
 public:
  virtual ~FrameSender() = default;
  virtual std::string SendFrame(NetworkId network, const Mac& destination, uint16_t ether_type,
                                std::vector<uint8_t> payload) = 0;
};

class Node : public FrameSender {
 public:
  virtual NodeAddress Address() const = 0;
  virtual std::string Orbit(uint64_t world, NodeAddress seed) = 0;
  virtual std::string Join(NetworkId network) = 0;
  virtual std::string RefreshNetwork(NetworkId network) = 0;
  virtual NetworkInfo QueryNetwork(NetworkId network) const = 0;
  // Whether the event still matches the node's state.
  virtual bool EventMatches(const Event& event) const = 0;
  // The login URL of an authentication event; `error` set when it cannot be built.
  virtual std::string LoginUrl(const Event& event, std::string& error) const = 0;
  // Blocks until `stop` is requested.
  virtual void RunBackground(std::stop_token stop) = 0;
  virtual void Close() = 0;
};

struct InterfaceInfo {
  std::string name;
  unsigned flags = 0;
  std::vector<Prefix> addresses;
};

enum class TcpFallbackMode { kAuto, kForce, kDisable };

// How the transport opens its relay streams and packet sockets: the adapter hands its own dialer
// in a subclass that the facility built into the engine knows.
class PhysicalDialer {
 public:
  virtual ~PhysicalDialer() = default;
};

struct WireTransportSettings {
  std::shared_ptr<PhysicalDialer> dialer;
  std::function<std::vector<InterfaceInfo>(std::string& error)> interfaces;
  std::string interface_name;
  bool shared_udp = false;
  bool require_shared_udp = false;
  int primary_port = 0;
  int secondary_port = 0;
  TcpFallbackMode tcp_fallback = TcpFallbackMode::kAuto;
  std::string tcp_fallback_relay;
  // `info` false: a debug message.
  std::function<void(bool info, const std::string& message)> log;
};

class WireTransport {
 public:
  virtual ~WireTransport() = default;
  // Starts the transport's tasks for the node; they run until `stop` is requested or Close.
  virtual std::string Start(std::stop_token stop, Node& node) = 0;
  // Also ends the transport's blocking operations; may be called more than once.
  virtual void Close() = 0;
  // Until the tasks the transport runs for the node have ended.
  virtual void WaitNodeTasks() = 0;
  virtual std::vector<Endpoint> DirectPaths() const = 0;
};

struct NodeSettings {
  std::optional<Identity> identity;  // none: loaded from or created in the store
  StateStore* store = nullptr;
  WireTransport* wire = nullptr;
  std::shared_ptr<const Planet> planet;  // none: the built-in default
  std::function<void(const Event&)> on_event;
  std::function<void(const NetworkConfig&)> on_network_config;
  std::function<void(Frame)> on_frame;
  std::function<std::vector<Endpoint>()> direct_paths;
  int physical_mtu = 0;
  bool low_bandwidth = false;
  bool encrypted_hello = false;
  NodeAddress remote_trace_target = 0;
  unsigned remote_trace_level = 0;
};

class IPLink {
 public:
  virtual ~IPLink() = default;
  virtual std::string Apply(const NetworkConfig& config) = 0;
  // An IP packet for the stack, or none (an empty packet) for a frame the link answered itself.
  virtual std::vector<uint8_t> HandleFrame(const Frame& frame, std::string& error) = 0;
  virtual std::string WritePacket(std::span<const uint8_t> packet) = 0;
  // Fails when the network cannot carry packets to `destination`.
  virtual std::string ValidateDestination(const boost::asio::ip::address& destination) = 0;
  virtual void RunBackground(std::stop_token stop) = 0;
};

// A ZeroTier node implementation that a build installs (see facility.h).
class Facility {
 public:
  virtual ~Facility() = default;
  virtual std::shared_ptr<const Planet> ParsePlanet(const std::vector<uint8_t>& bytes,
                                                    std::string& error) = 0;
  virtual std::string ValidateIdentity(const Identity& identity) = 0;
  virtual Made<WireTransport> CreateTransport(const WireTransportSettings& settings) = 0;
  virtual Made<Node> CreateNode(NodeSettings settings) = 0;
  virtual Made<IPLink> CreateIPLink(NetworkId network, FrameSender& sender) = 0;
};

}  // namespace platform::zerotier
