#pragma once
// SingMux: the "smux" wrapper of any proxy entry. Proxied connections become streams of a few
// long-lived carrier connections that the wrapped adapter opens towards the multiplex
// destination "sp.mux.sing-box.arpa":444; a server of the wrapped protocol that multiplexes
// recognises its carriers by it. Everything the list shows is the wrapped adapter's.
#include <memory>
#include <string>

#include "adapter/outbound/proxy_adapter.h"
#include "common/structure/fields.h"

namespace tarsel::transport::mux {
class Client;
}

namespace tarsel::adapter::outbound {

// "brutal-opts".
struct BrutalOption {
  bool Enabled = false;  // "enabled"
  std::string Up;        // "up"
  std::string Down;      // "down"
  static const common::structure::FieldTable& StructureFields();
};

// "smux".
struct SingMuxOption {
  bool Enabled = false;     // "enabled"
  std::string Protocol;     // "protocol": smux, yamux, h2mux; empty: h2mux
  int MaxConnections = 0;   // "max-connections"
  int MinStreams = 0;       // "min-streams"
  int MaxStreams = 0;       // "max-streams"
  bool Padding = false;     // "padding"
  bool Statistic = false;   // "statistic"
  bool OnlyTcp = false;     // "only-tcp"
  BrutalOption BrutalOpts;  // "brutal-opts"
  static const common::structure::FieldTable& StructureFields();
};

class SingMux final : public ProxyAdapter, public std::enable_shared_from_this<SingMux> {
 public:
  SingMux(std::shared_ptr<ProxyAdapter> adapter, std::shared_ptr<transport::mux::Client> client,
          bool only_tcp);
  ~SingMux() override;

  Task<Result<constant::ConnPtr>> DialContext(context::ContextPtr ctx,
                                              constant::MetadataPtr metadata) override;
  Task<Result<constant::PacketConnPtr>> ListenPacketContext(
      context::ContextPtr ctx, constant::MetadataPtr metadata) override;
  bool SupportUDP() const override { return only_tcp_ ? adapter_->SupportUDP() : true; }
  bool SupportUOT() const override { return only_tcp_ ? adapter_->SupportUOT() : true; }
  constant::ProxyInfo ProxyInfo() const override;
  // Closes every carrier, then the wrapped adapter.
  Error Close() override;

  std::string Name() const override { return adapter_->Name(); }
  constant::AdapterType Type() const override { return adapter_->Type(); }
  std::string Addr() const override { return adapter_->Addr(); }
  std::string MarshalJSON() const override { return adapter_->MarshalJSON(); }
  std::vector<component::dialer::Option> DialOptions() const override {
    return adapter_->DialOptions();
  }
  Task<Error> ResolveUDP(context::ContextPtr ctx, constant::MetadataPtr metadata) override {
    return adapter_->ResolveUDP(std::move(ctx), std::move(metadata));
  }
  bool IsL3Protocol(const constant::Metadata& metadata) const override {
    return adapter_->IsL3Protocol(metadata);
  }
  std::shared_ptr<constant::Proxy> Unwrap(const constant::Metadata& metadata, bool touch) override {
    return adapter_->Unwrap(metadata, touch);
  }

  size_t Carriers() const;

 private:
  std::shared_ptr<ProxyAdapter> adapter_;
  std::shared_ptr<transport::mux::Client> client_;
  bool only_tcp_;
};

// NewSingMux: the wrapper over `adapter`. Fails with "unknown protocol: <name>", and refuses
// Brutal, whose congestion control this build cannot run.
Result<std::shared_ptr<SingMux>> NewSingMux(std::shared_ptr<ProxyAdapter> adapter,
                                            const SingMuxOption& option);

}  // namespace tarsel::adapter::outbound
