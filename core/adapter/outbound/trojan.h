#pragma once
// Trojan: the outbound adapter of "trojan" entries. Inside TLS (directly over TCP, under a
// WebSocket with "network: ws", or in a gRPC call with "network: grpc") it sends the password's
// key, a command and the destination, then relays the stream; UDP travels framed inside such a
// stream. "ss-opts" puts a Shadowsocks AEAD stream between the transport and the Trojan request.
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
#include "adapter/outbound/option_fields.h"
#include "adapter/outbound/reality_option.h"
#include "adapter/outbound/security_mode.h"
#include "adapter/outbound/stream_network.h"
#include "common/structure/value.h"
#include "transport/gun/client.h"
#include "transport/shadowsocks/core/cipher.h"
#include "transport/shadowtls/client.h"
#include "transport/vmess/tls.h"
#include "transport/vmess/websocket.h"

namespace tarsel::adapter::outbound {

struct WSOptions {
  std::string Path;
  std::map<std::string, std::string> Headers;
  int MaxEarlyData = 0;
  std::string EarlyDataHeaderName;
  bool V2rayHttpUpgrade = false;
  bool V2rayHttpUpgradeFastOpen = false;

  static const common::structure::FieldTable& StructureFields();
  // The WebSocket to `host`:`port` these keys ask for, without its headers, TLS and ECH, which
  // each protocol adds its own way.
  transport::vmess::WebsocketConfig Websocket(std::string host, int port,
                                              std::string client_fingerprint) const;
};

struct TrojanSSOption {
  bool Enabled = false;
  std::string Method;
  std::string Password;

  static const common::structure::FieldTable& StructureFields();
};

struct TrojanOption : ServerEntryOption, SecurityLayerOption, CertificateOption {
  std::string Password;
  std::optional<std::vector<std::string>> ALPN;
  std::string SNI;
  bool UDP = false;
  std::string Network;
  GrpcOptions GrpcOpts;
  WSOptions WSOpts;
  TrojanSSOption SSOpts;
  std::string ClientFingerprint;

  static const common::structure::FieldTable& StructureFields();
};

class Trojan final : public Base {
 public:
  Trojan(BaseOption base, TrojanOption option, SecurityMode security,
         transport::shadowsocks::core::CipherPtr ss_cipher);

  Task<Result<constant::ConnPtr>> DialContext(context::ContextPtr ctx,
                                              constant::MetadataPtr metadata) override;
  // The transport (TLS, or WebSocket over TLS) on a stream to the server, then the Trojan
  // request for the metadata's destination: the UDP command for a UDP flow, TCP otherwise.
  Task<Result<common::net::conn::ConnPtr>> StreamConnContext(context::ContextPtr ctx,
                                                             common::net::conn::ConnPtr c,
                                                             const constant::Metadata& metadata);
  Task<Result<constant::PacketConnPtr>> ListenPacketContext(
      context::ContextPtr ctx, constant::MetadataPtr metadata) override;
  bool SupportUOT() const override { return true; }
  // Closes the gRPC client's connections, when there is one.
  Error Close() override;

 private:
  StreamLayerSettings LayerSettings(StreamNetwork network) const;
  Task<Result<common::net::conn::ConnPtr>> Transport(context::ContextPtr ctx,
                                                     common::net::conn::ConnPtr c);
  std::unique_ptr<transport::gun::Client> NewGunClient() const;

  TrojanOption option_;
  std::string key_;
  SecurityMode security_;
  transport::shadowsocks::core::CipherPtr ss_cipher_;
  std::unique_ptr<transport::gun::Client> gun_client_;
};

Result<std::shared_ptr<Trojan>> NewTrojan(const TrojanOption& option);

}  // namespace tarsel::adapter::outbound
