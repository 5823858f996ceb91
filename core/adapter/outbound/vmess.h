#pragma once
// Vmess: the outbound adapter of "vmess" entries. Over TCP, optionally TLS, and the camouflage
// transport chosen by "network" (ws, http, h2, grpc, mKCP over UDP for "mkcp" and "kcp", or
// mKCP carried in HTTPS requests for "mekya"; anything else is plain TCP) it opens a
// VMess stream to the flow's destination; UDP flows travel as VMess UDP streams.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapter/outbound/base.h"
#include "adapter/outbound/basic_option.h"
#include "adapter/outbound/camouflage_options.h"
#include "adapter/outbound/ech_option.h"
#include "adapter/outbound/grpc_options.h"
#include "adapter/outbound/mekya_options.h"
#include "adapter/outbound/mkcp_options.h"
#include "adapter/outbound/option_fields.h"
#include "adapter/outbound/reality_option.h"
#include "adapter/outbound/stream_network.h"
#include "adapter/outbound/trojan.h"
#include "adapter/outbound/v2_network_keys.h"
#include "common/structure/value.h"
#include "transport/gun/client.h"
#include "transport/mekya/client.h"
#include "transport/shadowtls/client.h"
#include "transport/vmess/protocol/client.h"
#include "transport/vmess/tls.h"

namespace tarsel::adapter::outbound {

struct VmessOption : ServerEntryOption, V2NetworkOption, CertificateOption {
  std::string UUID;
  int AlterID = 0;
  std::string Cipher;
  bool UDP = false;
  std::string Network;
  bool TLS = false;
  std::optional<std::vector<std::string>> ALPN;
  std::string ServerName;
  ECHOptions ECHOpts;
  RealityOptions RealityOpts;
  ShadowTLSOptions ShadowTLSOpts;
  RestlsOptions RestlsOpts;
  JLSOptions JLSOpts;
  TLSMirrorOptions TLSMirrorOpts;
  bool PacketAddr = false;
  bool XUDP = false;
  std::string PacketEncoding;
  bool GlobalPadding = false;
  bool AuthenticatedLength = false;
  std::string ClientFingerprint;
  MKCPOptions MKCPOpts;
  MekyaOptions MekyaOpts;

  static const common::structure::FieldTable& StructureFields();
};

class Vmess final : public Base {
 public:
  Vmess(BaseOption base, VmessOption option, transport::vmess::protocol::Client client,
        SecurityMode security);

  Task<Result<constant::ConnPtr>> DialContext(context::ContextPtr ctx,
                                              constant::MetadataPtr metadata) override;
  Task<Result<constant::PacketConnPtr>> ListenPacketContext(
      context::ContextPtr ctx, constant::MetadataPtr metadata) override;
  bool SupportUOT() const override { return true; }
  // Network "mekya": the client of every flow's sessions; fails with its URL errors.
  Error StartMekya();
  Error Close() override;

  // The transports on a stream to the server, then the VMess request for the flow (TCP).
  Task<Result<common::net::conn::ConnPtr>> StreamConnContext(context::ContextPtr ctx,
                                                             common::net::conn::ConnPtr c,
                                                             const constant::Metadata& metadata);

 private:
  StreamLayerSettings LayerSettings(StreamNetwork network) const;
  Task<Result<common::net::conn::ConnPtr>> Transport(context::ContextPtr ctx,
                                                     common::net::conn::ConnPtr c);
  Task<Result<common::net::conn::ConnPtr>> RawStream(context::ContextPtr ctx);
  // An mKCP conversation over a UDP socket to the server.
  Task<Result<common::net::conn::ConnPtr>> MkcpStream(context::ContextPtr ctx);
  // The UDP flow's packet stream in the configured encoding: XUDP, packet-addr or VMess' own.
  Task<Result<common::net::conn::PacketConnPtr>> OpenPacketStream(
      common::net::conn::ConnPtr stream, const constant::Metadata& metadata,
      const transport::socks5::Addr& destination, bool early);
  transport::vmess::TLSConfig TLSSettings() const;
  // A VMess stream to `address` over this line, whose TLSMirror dial carries `marks`: the
  // control connection of TLSMirror enrollment.
  Task<Result<common::net::conn::ConnPtr>> EnrollmentStream(context::ContextPtr ctx,
                                                            std::string network,
                                                            std::string address,
                                                            transport::tlsmirror::DialMarks marks);

  VmessOption option_;
  transport::vmess::protocol::Client client_;
  SecurityMode security_;
  std::unique_ptr<transport::gun::Client> gun_client_;
  std::shared_ptr<transport::mekya::Client> mekya_client_;
};

Result<std::shared_ptr<Vmess>> NewVmess(const VmessOption& option);

}  // namespace tarsel::adapter::outbound
