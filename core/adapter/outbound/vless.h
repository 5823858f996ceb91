#pragma once
// Vless: the outbound adapter of "vless" entries. It dials the server, puts the selected layers
// on the stream (TLS or REALITY, then the "network" camouflage: WebSocket, HTTP/1.1, HTTP/2 or
// a gRPC call) and sends the VLESS request with the first payload. UDP travels in one of three
// encodings inside such a stream: XUDP (the default), packet-addr, or plain datagram framing.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapter/outbound/base.h"
#include "adapter/outbound/basic_option.h"
#include "adapter/outbound/camouflage_options.h"
#include "adapter/outbound/ech_option.h"
#include "adapter/outbound/grpc_options.h"
#include "adapter/outbound/option_fields.h"
#include "adapter/outbound/reality_option.h"
#include "adapter/outbound/security_mode.h"
#include "adapter/outbound/stream_network.h"
#include "adapter/outbound/trojan.h"
#include "adapter/outbound/v2_network_keys.h"
#include "adapter/outbound/xhttp_options.h"
#include "common/structure/value.h"
#include "transport/gun/client.h"
#include "transport/shadowtls/client.h"
#include "transport/vless/encryption/client_instance.h"
#include "transport/vless/header.h"
#include "transport/vmess/tls.h"
#include "transport/xhttp/client.h"

namespace tarsel::adapter::outbound {

struct VlessOption : ServerEntryOption, SecurityLayerOption, V2NetworkOption, CertificateOption {
  std::string UUID;
  std::string Flow;
  bool TLS = false;
  std::vector<std::string> ALPN;
  bool UDP = false;
  bool PacketAddr = false;
  bool XUDP = false;
  std::string PacketEncoding;
  std::string Encryption;
  std::string Network;
  XHTTPOptions XHTTPOpts;
  std::string ServerName;
  std::string ClientFingerprint;

  static const common::structure::FieldTable& StructureFields();
};

class Vless final : public Base {
 public:
  Vless(BaseOption base, VlessOption option, std::vector<uint8_t> addons, SecurityMode security);

  Task<Result<constant::ConnPtr>> DialContext(context::ContextPtr ctx,
                                              constant::MetadataPtr metadata) override;
  // The stream layers on a connection to the server, then the VLESS request for the
  // metadata's destination (sent with the first write).
  Task<Result<common::net::conn::ConnPtr>> StreamConnContext(context::ContextPtr ctx,
                                                             common::net::conn::ConnPtr c,
                                                             const constant::Metadata& metadata);
  Task<Result<constant::PacketConnPtr>> ListenPacketContext(
      context::ContextPtr ctx, constant::MetadataPtr metadata) override;
  bool SupportUOT() const override { return true; }
  // Closes the gRPC or XHTTP client's connections, when there is one.
  Error Close() override;
  // "network: xhttp": builds the XHTTP client from "xhttp-opts" (NewVless calls it).
  Error InitXHTTP();

 private:
  friend Result<std::shared_ptr<Vless>> NewVless(const VlessOption& option);
  // The TLS layers of a separate XHTTP download server, and the name of its security mode
  // (empty for plain TLS).
  struct XHTTPLayers {
    component::ech::ConfigPtr ech;
    std::optional<component::tls::RealityConfig> reality;
    std::optional<transport::shadowtls::Config> shadow_tls;
    std::optional<transport::jls::User> jls;
    std::string mode;
  };
  Result<XHTTPLayers> DownloadLayers(const XHTTPDownloadSettings& d, const std::string& server_name,
                                     const std::string& client_fingerprint, bool tls) const;
  Task<Result<common::net::conn::ConnPtr>> StreamLayers(context::ContextPtr ctx,
                                                        common::net::conn::ConnPtr c);
  // What the layers of `network` are made of, drawn again for every stream (a WebSocket
  // without TLS gets a random host each time).
  StreamLayerSettings LayerSettings(StreamNetwork network) const;
  transport::vmess::TLSConfig TLSSettings() const;
  std::unique_ptr<transport::gun::Client> NewGunClient() const;
  Task<Result<common::net::conn::ConnPtr>> Dial(context::ContextPtr ctx,
                                                const constant::Metadata& metadata);

  VlessOption option_;
  transport::vless::UserID id_{};
  std::vector<uint8_t> addons_;
  // Flow "xtls-rprx-vision": streams get the Vision layer over the VLESS codec.
  bool vision_ = false;
  // "encryption" other than none: every stream first runs its handshake.
  std::shared_ptr<transport::vless::encryption::ClientInstance> encryption_;
  SecurityMode security_;
  std::unique_ptr<transport::gun::Client> gun_client_;
  std::shared_ptr<transport::xhttp::Client> xhttp_client_;
};

Result<std::shared_ptr<Vless>> NewVless(const VlessOption& option);

}  // namespace tarsel::adapter::outbound
