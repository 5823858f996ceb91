#pragma once
// "wireguard" entries: a WireGuard client inside the engine. The user-space IP stack owns the
// tunnel addresses; every TCP stream and UDP socket the adapter gives out is opened on it, and
// the engine carries its packets, sealed, to one or more peers over UDP through the adapter's
// own dialer. Nothing starts before the first dial or listen.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "adapter/outbound/base.h"
#include "adapter/outbound/basic_option.h"
#include "adapter/outbound/ip_stack_option.h"
#include "adapter/outbound/tunnel_resolver.h"
#include "adapter/outbound/wireguard_tunnel.h"
#include "common/singleflight/singleflight.h"
#include "component/resolver/resolver.h"

namespace tarsel::adapter::outbound {

struct WireGuardPeerOption {
  std::string Server;
  int Port = 0;
  std::string PublicKey;
  std::string PreSharedKey;
  std::vector<uint8_t> Reserved;
  std::vector<std::string> AllowedIPs;
  static const common::structure::FieldTable& StructureFields();
};

// "amnezia-wg-option": the disguise of an AmneziaWG peer, written into the engine's
// configuration as given.
struct AmneziaWGOption {
  int Version = 0;
  int JC = 0, JMin = 0, JMax = 0;
  int S1 = 0, S2 = 0, S3 = 0, S4 = 0;
  std::string H1{}, H2{}, H3{}, H4{};
  std::string I1{}, I2{}, I3{}, I4{}, I5{};
  std::string J1{}, J2{}, J3{};
  int64_t Itime = 0;
  std::string HeaderProtectionKey{};  // standard base64; lower-case hex once the adapter is made
  std::string ContentPaddingAddition{};
  std::string RekeyAfterTime{};
  std::string RekeyTimeout{};
  std::string RejectAfterTime{};
  std::string KeepaliveTimeout{};
  std::string MaxHandshakeAttempts{};
  bool RandomTrailers = false;
  bool DisableCookies = false;
  static const common::structure::FieldTable& StructureFields();
};

struct WireGuardOption {
  BasicOption Basic;
  WireGuardPeerOption Peer;  // the single-peer keys, used when "peers" is empty
  std::string Name;
  std::string Ip;
  std::string Ipv6;
  std::string PrivateKey;
  int Workers = 0;
  int MTU = 0;
  bool UDP = false;
  int PersistentKeepalive = 0;
  IPStackOption IPStack;
  std::optional<AmneziaWGOption> AmneziaWG;
  std::vector<WireGuardPeerOption> Peers;
  bool RemoteDnsResolve = false;
  std::vector<std::string> Dns;
  int RefreshServerIPInterval = 0;
  static const common::structure::FieldTable& StructureFields();

  // The tunnel addresses, IPv4 first; "missing local address" when there is none.
  Result<std::vector<std::pair<boost::asio::ip::address, int>>> Prefixes() const;
};

// A tunnel address with its prefix length; `full_length` ("/32", "/128") is appended when the
// text has no "/", and a failure is wrapped with `context`.
Result<std::pair<boost::asio::ip::address, int>> ParseAddressPrefix(std::string text,
                                                                    const char* full_length,
                                                                    const char* context);
// The tunnel addresses of an entry's "ip" and "ipv6" (either may be empty, not both).
Result<std::vector<std::pair<boost::asio::ip::address, int>>> TunnelPrefixes(
    const std::string& ip, const std::string& ipv6);

// A peer's address as last resolved, per "server:port" of the entry.
using WireGuardServerAddrMap = std::map<std::string, boost::asio::ip::udp::endpoint>;

// The "set" text in full mode (`update` false) or update mode, from an option whose keys are
// already hex, and the peers' resolved addresses (one per peer, in order; for the single peer
// one). `previous` is the last resolution: in update mode a peer whose address did not change
// is left out. `local_has_v4` and `local_has_v6` choose the single peer's allowed IPs.
std::string WireGuardIpcText(const WireGuardOption& hexed,
                             const std::vector<boost::asio::ip::udp::endpoint>& resolved,
                             const WireGuardServerAddrMap& previous, bool update, bool local_has_v4,
                             bool local_has_v6);

class WireGuard final : public Base {
 public:
  WireGuard(BaseOption base, WireGuardOption hexed,
            std::vector<std::pair<boost::asio::ip::address, int>> prefixes);
  ~WireGuard() override;

  Task<Result<constant::ConnPtr>> DialContext(context::ContextPtr ctx,
                                              constant::MetadataPtr metadata) override;
  Task<Result<constant::PacketConnPtr>> ListenPacketContext(
      context::ContextPtr ctx, constant::MetadataPtr metadata) override;
  Task<Error> ResolveUDP(context::ContextPtr ctx, constant::MetadataPtr metadata) override;
  bool IsL3Protocol(const constant::Metadata&) const override { return true; }
  Error Close() override;

  // With "remote-dns-resolve" and "dns": the resolver whose servers are reached through this
  // adapter, hence through the tunnel.
  Error SetUpOwnResolver();

  // Timers of the engine (tests run them in seconds).
  void SetTimersForTest(transport::wireguard::TimerSettings timers) { timers_ = timers; }

 private:
  Task<Error> init(context::ContextPtr ctx);
  Task<Error> init0(context::ContextPtr ctx);
  Task<Result<bool>> startOnce(context::ContextPtr ctx);
  Task<void> updateServerAddr();
  // Resolves every peer; fills the endpoints in peer order.
  Task<Result<std::vector<boost::asio::ip::udp::endpoint>>> resolvePeers();
  Task<Result<std::string>> genIpcConf(bool update);

  WireGuardOption option_;
  std::vector<std::pair<boost::asio::ip::address, int>> prefixes_;
  transport::wireguard::TimerSettings timers_;
  // The destination's IP: the metadata's, or its host resolved by the own resolver (when there
  // is one) or the default one.
  Task<Result<boost::asio::ip::address>> destinationIP(const constant::Metadata& metadata);

  std::shared_ptr<WireGuardTunnel> tunnel_;
  // The own resolver, or null; reset by Close while dials may read it.
  TunnelNames names_;
  std::mutex tunnel_mutex_;
  std::atomic<bool> initOk_{false};
  std::mutex state_mutex_;
  Error initErr_;
  common::singleflight::Group<bool> initFlight_;
  WireGuardServerAddrMap serverAddrMap_;
  std::atomic<std::chrono::steady_clock::rep> serverAddrTime_{0};
  std::mutex serverAddrMutex_;
  bool closed_ = false;
};

Result<std::shared_ptr<WireGuard>> NewWireGuard(WireGuardOption option);

}  // namespace tarsel::adapter::outbound
