#pragma once
// Base: the record every outbound adapter is built on, and the defaults it gives an adapter
// for everything its protocol does not override.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapter/outbound/proxy_adapter.h"
#include "common/net/conn/conn.h"
#include "common/utils/uuid.h"
#include "constant/adapter_type.h"
#include "constant/dns.h"

namespace tarsel::adapter::outbound {

// What NewBase copies into a Base.
struct BaseOption {
  std::string Name;
  std::string Addr;  // "host:port", "" for adapters without a server
  constant::AdapterType Type = constant::AdapterType::Direct;
  std::string ProviderName;
  bool UDP = false;
  bool XUDP = false;
  bool TFO = false;
  bool MPTCP = false;
  std::string Interface;
  intptr_t RoutingMark = 0;
  constant::DNSPrefer Prefer;
  // The proxy the adapter dials its server through ("dialer-proxy"), empty for none. ProxyInfo
  // reports it, so that the configuration's chain check sees every adapter's link.
  std::string DialerProxy;
};

extern const Error ErrNoSupport;  // "no support"

struct BasicOption;

// Adapters are shared (std::shared_ptr): packet connections keep their adapter alive.
class Base : public ProxyAdapter, public std::enable_shared_from_this<Base> {
 public:
  // NewBase: copies the settings and draws a random identifier; the dialer stays empty.
  explicit Base(BaseOption opt);
  // A base with the given identifier (the all-zero one of PASS and PASS-RULE).
  Base(BaseOption opt, common::utils::UUID id);
  // The base of an adapter with a server: also sets `dialer_` to the dialer the entry's
  // connection keys choose over the base's own DialOptions.
  Base(BaseOption opt, const BasicOption& basic);

  std::string Name() const override { return name_; }
  constant::AdapterType Type() const override { return tp_; }
  std::string Addr() const override { return addr_; }
  bool SupportUDP() const override { return udp_; }
  bool SupportUOT() const override { return false; }
  bool IsL3Protocol(const constant::Metadata&) const override { return false; }
  Task<Result<constant::ConnPtr>> DialContext(context::ContextPtr ctx,
                                              constant::MetadataPtr metadata) override;
  Task<Result<constant::PacketConnPtr>> ListenPacketContext(
      context::ContextPtr ctx, constant::MetadataPtr metadata) override;
  constant::ProxyInfo ProxyInfo() const override;
  // {"id":"<uuid>","type":"<AdapterType>"}
  std::string MarshalJSON() const override;
  std::shared_ptr<constant::Proxy> Unwrap(const constant::Metadata&, bool) override {
    return nullptr;
  }
  Error Close() override { return {}; }
  std::vector<component::dialer::Option> DialOptions() const override;
  // Resolves an unset destination IP with the default resolver, following the ip-version.
  Task<Error> ResolveUDP(context::ContextPtr ctx, constant::MetadataPtr metadata) override;

  const common::utils::UUID& ID() const { return id_; }
  constant::DNSPrefer Prefer() const { return prefer_; }

 protected:
  // What a protocol does over a fresh stream to its server (TLS, its handshake...): gives the
  // stream the flow's bytes travel through.
  using StreamStep = std::function<Task<Result<common::net::conn::ConnPtr>>(
      context::ContextPtr, common::net::conn::ConnPtr)>;

  // The usual DialContext of an adapter with a server: dials the server through `dialer_`
  // ("<addr> connect error: <cause>" on failure), runs `step` over the stream (closing the
  // stream when the step fails and returning its error unchanged) and wraps the result for
  // the chain.
  Task<Result<constant::ConnPtr>> DialStream(context::ContextPtr ctx, const StreamStep& step);
  // DialStream over a stream to the server the adapter has already (a gRPC call): runs `step`
  // over `server`, closing it when the step fails, and wraps the result.
  Task<Result<constant::ConnPtr>> StreamOver(context::ContextPtr ctx,
                                             common::net::conn::ConnPtr server,
                                             const StreamStep& step);

  // A UDP socket from `dialer_` for datagrams to the server, whose address (`remote`) the
  // default resolver gives, following the ip-version.
  struct ServerSocket {
    common::net::conn::PacketConnPtr socket;
    common::net::conn::Addr remote;
  };
  Task<Result<ServerSocket>> ListenServerUDP(context::ContextPtr ctx);

  // The step that runs `adapter`'s StreamConnContext for `metadata`, which some adapters take
  // as the pointer and others as the metadata itself. Bind it to a named local before the
  // await: g++ 12 may destroy a temporary inside a co_await expression twice.
  template <class Adapter>
  static StreamStep StreamConnStep(Adapter* adapter, constant::MetadataPtr metadata) {
    return [adapter, metadata](context::ContextPtr c, common::net::conn::ConnPtr s) {
      if constexpr (requires { adapter->StreamConnContext(c, s, metadata); }) {
        return adapter->StreamConnContext(std::move(c), std::move(s), metadata);
      } else {
        return adapter->StreamConnContext(std::move(c), std::move(s), *metadata);
      }
    };
  }

  // The dialer for server connections; set by the base built from the entry's connection keys.
  std::shared_ptr<constant::Dialer> dialer_;

 private:
  std::string name_;
  std::string addr_;
  constant::AdapterType tp_;
  std::string pdName_;
  bool udp_;
  bool xudp_;
  bool tfo_;
  bool mpTcp_;
  std::string iface_;
  intptr_t rmark_;
  constant::DNSPrefer prefer_;
  std::string dialerProxy_;
  common::utils::UUID id_;
};

// "host:port" with a host that contains a colon in square brackets.
std::string JoinServerAddr(const std::string& host, uint16_t port);

}  // namespace tarsel::adapter::outbound
