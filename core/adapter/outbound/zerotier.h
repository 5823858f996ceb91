#pragma once
// "zerotier" entries: the engine joins one ZeroTier network itself, with no system adapter. A
// ZeroTier node (installed by the build, platform/zerotier) keeps its identity in a state
// directory of its own, joins the network, and hands over the controller's configuration; the
// adapter builds a user-space IP stack on the managed addresses and bridges Ethernet frames
// between the node and that stack. Nothing runs until the first dial.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "adapter/outbound/base.h"
#include "adapter/outbound/basic_option.h"
#include "adapter/outbound/ip_stack_option.h"
#include "adapter/outbound/option_fields.h"
#include "adapter/outbound/zerotier_stack.h"
#include "context/cancel/context.h"
#include "dns/config/nameserver.h"
#include "dns/resolver.h"
#include "platform/zerotier/facility.h"
#include "platform/zerotier/node.h"

namespace tarsel::adapter::outbound {

namespace zt = ::platform::zerotier;

struct ZeroTierOrbitOption {
  std::string World;
  std::string Seed;
  static const common::structure::FieldTable& StructureFields();
};

// Holds the node's private key: never logged as a whole.
struct ZeroTierOption : NamedEntryOption {
  std::string Network;
  std::string StateDir;
  std::string IdentitySecret;
  std::string Planet;
  int MTU = 0;
  IPStackOption IPStack;
  int PhysicalMTU = 0;
  bool UDP = false;
  bool RemoteDnsResolve = false;
  std::vector<std::string> Dns;
  bool LowBandwidth = false;
  bool EncryptedHello = false;
  int PrimaryPort = 0;
  int SecondaryPort = 0;
  std::string TCPFallbackMode;
  std::string TCPFallbackRelay;
  std::vector<ZeroTierOrbitOption> Orbit;
  std::string RemoteTraceTarget;
  uint32_t RemoteTraceLevel = 0;
  static const common::structure::FieldTable& StructureFields();
};

// The relay a transport uses when "tcp-fallback-relay" is empty.
inline constexpr const char* kZeroTierDefaultTCPRelay = "tcp-relay.zerotier.invalid:443";

// "zerotier/<network>-<first 6 bytes of SHA-256 of the name, hex>", relative to the home
// directory.
std::string ZeroTierDefaultStateDir(const std::string& name, const std::string& network);

// The MTU of the stack for a controller MTU: 0 means 2800, others are clamped to 1280..10000;
// a smaller non-zero "mtu" bounds it.
int ZeroTierEffectiveMTU(int controller_mtu, int option_mtu);

// The settings of the wire transport and their checks, which hold with or without a node.
Error ValidateZeroTierTransport(const zt::WireTransportSettings& settings);

// The adapter's dialer as the wire transport receives it: a node built into the engine opens its
// relay streams and packet sockets through `dialer`.
struct ZeroTierPhysicalDialer : zt::PhysicalDialer {
  explicit ZeroTierPhysicalDialer(std::shared_ptr<constant::Dialer> d) : dialer(std::move(d)) {}
  std::shared_ptr<constant::Dialer> dialer;
};

class ZeroTier final : public Base {
 public:
  ZeroTier(BaseOption base, ZeroTierOption option);
  ~ZeroTier() override;

  Task<Result<constant::ConnPtr>> DialContext(context::ContextPtr ctx,
                                              constant::MetadataPtr metadata) override;
  Task<Result<constant::PacketConnPtr>> ListenPacketContext(
      context::ContextPtr ctx, constant::MetadataPtr metadata) override;
  Task<Error> ResolveUDP(context::ContextPtr ctx, constant::MetadataPtr metadata) override;
  bool IsL3Protocol(const constant::Metadata&) const override { return true; }
  Error Close() override;

  const ZeroTierOption& option() const { return option_; }

 private:
  friend Result<std::shared_ptr<ZeroTier>> NewZeroTier(ZeroTierOption option);
  struct Runtime;
  struct InboundFrame {
    std::shared_ptr<Runtime> runtime;
    zt::Frame frame;
  };
  class StateFS;

  // --- start and node events ---
  Error start(common::net::conn::Executor executor);
  Error startLocked();
  Result<zt::WireTransportSettings> wireTransportConfig() const;
  void handleNodeEvent(const std::shared_ptr<Runtime>& runtime, const zt::Event& event);
  bool acceptNodeEvent(const std::shared_ptr<Runtime>& runtime, const zt::Event& event);
  bool clearLoggedNetworkFailure(const std::shared_ptr<Runtime>& runtime);
  void recoverIdentityCollision(std::shared_ptr<Runtime> runtime, zt::NodeAddress collided);
  void startBackgroundWorkers();

  // --- network state ---
  void enqueueNetworkConfig(const std::shared_ptr<Runtime>& runtime, const zt::NetworkConfig& c);
  void runNetworkConfig();
  Error applyNetworkConfig(uint64_t generation, const zt::NetworkConfig& config);
  bool networkConfigCurrentLocked(const std::shared_ptr<Runtime>& runtime, uint64_t generation,
                                  const zt::NetworkConfig& config) const;
  bool recordConfigFailure(const std::shared_ptr<Runtime>& runtime, uint64_t generation,
                           const Error& err, const zt::NetworkConfig& config);
  void retryNetwork();
  bool invalidateNetwork(const std::shared_ptr<Runtime>& runtime, Error err, std::string login_url);
  bool invalidateDevice(const std::shared_ptr<ZeroTierStack>& stack, Error err);
  Result<std::shared_ptr<dns::Resolvers>> resolverForNetworkConfig(const zt::NetworkConfig& c);
  Task<Error> ensureStarted(context::ContextPtr ctx);
  void notifyStateLocked();
  void resetNetworkStateLocked(Error err);
  void setNetworkFailureLocked(Error err);
  std::shared_ptr<ZeroTierStack> detachStackLocked();

  // --- packet path ---
  void onFrame(const std::shared_ptr<Runtime>& runtime, zt::Frame frame);
  void runInboundFrames();
  Task<void> runStackPackets(std::shared_ptr<Runtime> runtime, std::shared_ptr<ZeroTierStack> s);
  // The link is the runtime's.
  struct StackChoice {
    std::shared_ptr<Runtime> runtime;
    std::shared_ptr<ZeroTierStack> stack;
  };
  Result<StackChoice> networkStackFor(const boost::asio::ip::address& destination);
  Task<Result<common::net::conn::ConnPtr>> dialNetwork(boost::asio::ip::address ip, uint16_t port);
  Task<Error> resolveUDP(constant::Metadata& metadata);

  ZeroTierOption option_;
  zt::NetworkId networkID_ = 0;
  std::optional<zt::Identity> configuredIdentity_;
  std::shared_ptr<const zt::Planet> planet_;
  std::vector<uint8_t> planetBytes_;  // parsed at start when no node was installed at build
  struct Orbit {
    uint64_t world = 0;
    zt::NodeAddress seed = 0;
  };
  std::vector<Orbit> orbits_;
  zt::NodeAddress remoteTraceTarget_ = 0;
  std::unique_ptr<StateFS> stateFS_;
  std::unique_ptr<zt::StateStore> stateStore_;
  std::vector<dns::NameServer> dns_;
  context::ContextPtr ctx_;
  context::cancel::CancelFunc cancel_;
  std::optional<common::net::conn::Executor> executor_;  // of the first dial; the stacks run there

  std::shared_mutex operationMu_;
  bool closed_ = false;
  bool backgroundStarted_ = false;
  std::chrono::steady_clock::time_point identityCollisionRetryAt_{};
  std::vector<std::thread> backgroundWorkers_;
  std::mutex helpersMu_;
  std::vector<std::thread> helpers_;  // identity-collision recoveries

  std::mutex queueMu_;  // of frameCh_ and configCh_
  std::condition_variable queueCv_;
  std::deque<InboundFrame> frameCh_;
  bool configCh_ = false;
  bool stopping_ = false;  // set by Close: the two workers end

  mutable std::shared_mutex stateMu_;
  std::shared_ptr<Runtime> runtime_;
  zt::NetworkConfig config_;
  std::shared_ptr<ZeroTierStack> tunDevice_;
  std::shared_ptr<dns::Resolvers> resolver_;
  Error networkErr_;
  context::ContextPtr stateCh_;
  context::cancel::CancelFunc fireStateCh_;
  zt::NetworkConfig latestConfig_;
  bool haveLatestConfig_ = false;
  bool retryLatestConfig_ = false;
  bool networkRetrying_ = false;
  std::string loggedNetworkFailure_;
  uint64_t configGeneration_ = 0;

 public:
  static constexpr size_t kFrameQueue = 2048;
  static constexpr size_t kFrameBatch = 64;
};

Result<std::shared_ptr<ZeroTier>> NewZeroTier(ZeroTierOption option);

}  // namespace tarsel::adapter::outbound
