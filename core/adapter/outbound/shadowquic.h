#pragma once
// ShadowQUIC: the outbound adapter of "shadowquic" entries. Streams and UDP associations go
// over one QUIC connection at a time whose TLS handshake proves "username" to the server by
// JLS; the server proves itself back, which replaces the certificate check.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapter/outbound/base.h"
#include "adapter/outbound/basic_option.h"
#include "adapter/outbound/option_fields.h"
#include "common/structure/value.h"
#include "component/ca/tls_config.h"
#include "transport/quic/connection.h"
#include "transport/shadowquic/client.h"

namespace tarsel::adapter::outbound {

struct ShadowQuicOption : ServerEntryOption {
  std::string Username;
  std::string Password;
  std::string SNI;
  std::vector<std::string> ALPN;
  std::vector<std::string> QUICVersions;
  bool UDPOverStream = false;
  bool ZeroRTT = false;
  int KeepAliveInterval = 0;  // milliseconds; 0 or below: none
  std::string CongestionController;
  std::string Up;
  std::string Down;
  int CWND = 0;  // 0: 32
  std::string BBRProfile;
  int ReceiveWindowConn = 0;
  int ReceiveWindow = 0;
  bool DisableMTUDiscovery = false;
  int MaxDatagramFrameSize = 0;  // 0: 1400
  int MaxOpenStreams = 0;        // 0: 1024

  static const common::structure::FieldTable& StructureFields();
};

// What NewShadowQuic derives from the option record (exposed for its tests).
struct ShadowQuicSettings {
  transport::shadowquic::ClientOption Client;  // without the dial function
  transport::quic::ConnectionConfig Quic;
  component::ca::TLSConfigPtr TLS;
  std::string Address;
};

class ShadowQuic final : public Base {
 public:
  ShadowQuic(BaseOption base, ShadowQuicOption option,
             std::shared_ptr<const ShadowQuicSettings> settings);
  ~ShadowQuic() override;

  Task<Result<constant::ConnPtr>> DialContext(context::ContextPtr ctx,
                                              constant::MetadataPtr metadata) override;
  Task<Result<constant::PacketConnPtr>> ListenPacketContext(
      context::ContextPtr ctx, constant::MetadataPtr metadata) override;
  Error Close() override;

  const ShadowQuicSettings& Settings() const { return *settings_; }

 private:
  ShadowQuicOption option_;
  std::shared_ptr<const ShadowQuicSettings> settings_;
  std::shared_ptr<transport::shadowquic::Client> client_;
};

Result<std::shared_ptr<ShadowQuic>> NewShadowQuic(const ShadowQuicOption& option);

}  // namespace tarsel::adapter::outbound
