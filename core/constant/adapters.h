#pragma once
// What an outbound adapter, a usable proxy and a proxied connection offer each other.
//
// Every outbound protocol and every group implements ProxyAdapter; the proxy wrapper of the
// groups and providers adds alive state and delay history (Proxy). A proxied stream is a
// connection of the engine's stream model (common/net/conn) that also carries the chain of
// adapters it passed.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/packet_conn.h"
#include "common/utils/ranges.h"
#include "constant/adapter_type.h"
#include "constant/chain.h"
#include "constant/context_fwd.h"
#include "constant/metadata.h"

namespace tarsel::constant {

using MetadataPtr = std::shared_ptr<Metadata>;
template <class T>
using Task = common::net::conn::Task<T>;

// What an adapter reports about itself.
struct ProxyInfo {
  bool XUDP = false;
  bool TFO = false;
  bool MPTCP = false;
  bool SMUX = false;
  std::string Interface;
  int RoutingMark = 0;
  std::string ProviderName;
  std::string DialerProxy;
};

// One delay test (JSON "time", "delay").
struct DelayHistory {
  std::chrono::system_clock::time_point Time;
  uint16_t Delay = 0;
};

// JSON "alive", "history".
struct ProxyState {
  bool Alive = false;
  std::vector<DelayHistory> History;
};

class ProxyAdapter;
class Proxy;

// The chain part shared by streams, packet connections and trackers.
class Connection {
 public:
  virtual ~Connection() = default;
  // Appends the adapter's name to Chains and its provider name to ProviderChains.
  virtual void AppendToChains(const ProxyAdapter& adapter) = 0;
  virtual Chain Chains() const = 0;
  virtual std::vector<std::string> ProviderChains() const = 0;
  // The destination host text of the outbound side.
  virtual std::string RemoteDestination() const = 0;
};

// A proxied stream.
class Conn : public common::net::conn::Conn, public Connection {};
using ConnPtr = std::shared_ptr<Conn>;

// A proxied packet connection.
class PacketConn : public common::net::conn::PacketConn, public Connection {
 public:
  // Resolves the metadata's host to DstIP the way this adapter needs it.
  virtual Task<Error> ResolveUDP(context::ContextPtr ctx, MetadataPtr metadata) = 0;
};
using PacketConnPtr = std::shared_ptr<PacketConn>;

class ProxyAdapter {
 public:
  virtual ~ProxyAdapter() = default;
  // The server address text ("" for adapters without a server).
  virtual std::string Addr() const = 0;
  virtual Error Close() = 0;
  virtual Task<Result<ConnPtr>> DialContext(context::ContextPtr ctx, MetadataPtr metadata) = 0;
  // The adapter carries whole IP packets and must be handed an IP destination.
  virtual bool IsL3Protocol(const Metadata& metadata) const = 0;
  virtual Task<Result<PacketConnPtr>> ListenPacketContext(context::ContextPtr ctx,
                                                          MetadataPtr metadata) = 0;
  // The adapter's JSON object (at least "type").
  virtual std::string MarshalJSON() const = 0;
  virtual std::string Name() const = 0;
  virtual constant::ProxyInfo ProxyInfo() const = 0;
  virtual bool SupportUDP() const = 0;
  virtual bool SupportUOT() const = 0;
  virtual AdapterType Type() const = 0;
  // The proxy a group would hand this connection to now; null for an adapter that is not a
  // group.
  virtual std::shared_ptr<Proxy> Unwrap(const Metadata& metadata, bool touch) = 0;
};

class Proxy : public ProxyAdapter {
 public:
  virtual std::shared_ptr<ProxyAdapter> Adapter() const = 0;
  virtual bool AliveForTestUrl(const std::string& url) const = 0;
  virtual std::vector<constant::DelayHistory> DelayHistory() const = 0;
  virtual std::map<std::string, ProxyState> ExtraDelayHistories() const = 0;
  virtual uint16_t LastDelayForTestUrl(const std::string& url) const = 0;
  // The delay in milliseconds of one test of `url`.
  virtual Task<Result<uint16_t>> URLTest(context::ContextPtr ctx, std::string url,
                                         common::utils::IntRanges<uint16_t> expected) = 0;
};

class Dialer {
 public:
  virtual ~Dialer() = default;
  virtual Task<Result<common::net::conn::ConnPtr>> DialContext(context::ContextPtr ctx,
                                                               std::string network,
                                                               std::string address) = 0;
  virtual Task<Result<common::net::conn::PacketConnPtr>> ListenPacket(
      context::ContextPtr ctx, std::string network, std::string address,
      common::net::conn::Addr remote) = 0;
};

}  // namespace tarsel::constant
