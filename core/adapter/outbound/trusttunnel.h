#pragma once
// TrustTunnel: the outbound adapter of "trusttunnel" entries. Every connection is a CONNECT
// stream on a pool of HTTP/2 connections to the server, with Basic credentials; all UDP flows
// of one local packet connection share one "_udp2" stream, each datagram naming its peer.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapter/outbound/base.h"
#include "adapter/outbound/basic_option.h"
#include "adapter/outbound/ech_option.h"
#include "adapter/outbound/option_fields.h"
#include "common/structure/value.h"
#include "transport/trusttunnel/client/client.h"

namespace tarsel::adapter::outbound {

struct TrustTunnelOption : ServerEntryOption, CertificateOption {
  std::string UserName;
  std::string Password;
  std::optional<std::vector<std::string>> ALPN;
  std::string SNI;
  ECHOptions ECHOpts;
  std::string ClientFingerprint;
  bool UDP = false;
  bool HealthCheck = false;
  bool Quic = false;
  std::string CongestionController;
  int CWND = 0;
  std::string BBRProfile;
  int MaxConnections = 0;
  int MinStreams = 0;
  int MaxStreams = 0;

  static const common::structure::FieldTable& StructureFields();
};

class TrustTunnel final : public Base {
 public:
  // The pool is opened by NewTrustTunnel, once the base's dialer exists.
  TrustTunnel(BaseOption base, TrustTunnelOption option);

  Task<Result<constant::ConnPtr>> DialContext(context::ContextPtr ctx,
                                              constant::MetadataPtr metadata) override;
  Task<Result<constant::PacketConnPtr>> ListenPacketContext(
      context::ContextPtr ctx, constant::MetadataPtr metadata) override;
  bool SupportUOT() const override { return true; }
  // Closes the pool.
  Error Close() override;

 private:
  friend Result<std::shared_ptr<TrustTunnel>> NewTrustTunnel(const TrustTunnelOption& option);

  TrustTunnelOption option_;
  std::unique_ptr<transport::trusttunnel::PoolClient> client_;
};

Result<std::shared_ptr<TrustTunnel>> NewTrustTunnel(const TrustTunnelOption& option);

}  // namespace tarsel::adapter::outbound
