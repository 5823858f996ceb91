#pragma once
// TUIC: the outbound adapter of "tuic" entries. Streams and UDP associations go through a pool
// of TUIC clients, each with a QUIC connection of its own to the server; version 5
// authenticates with "uuid" and "password".
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapter/outbound/base.h"
#include "adapter/outbound/basic_option.h"
#include "adapter/outbound/ech_option.h"
#include "adapter/outbound/option_fields.h"
#include "common/structure/value.h"
#include "component/ca/tls_config.h"
#include "transport/quic/connection.h"
#include "transport/tuic/client/client_v4.h"
#include "transport/tuic/client/client_v5.h"
#include "transport/tuic/client/pool.h"

namespace tarsel::adapter::outbound {

struct TuicOption : ServerEntryOption, CertificateOption {
  std::string Token;
  std::string UUID;
  std::string Password;
  std::string Ip;
  int HeartbeatInterval = 0;
  std::optional<std::vector<std::string>> ALPN;
  bool ReduceRtt = false;
  int RequestTimeout = 0;
  std::string UdpRelayMode;
  std::string CongestionController;
  bool DisableSni = false;
  int MaxUdpRelayPacketSize = 0;
  bool FastOpen = false;
  int MaxOpenStreams = 0;
  int CWND = 0;
  std::string BBRProfile;
  int ReceiveWindowConn = 0;
  int ReceiveWindow = 0;
  bool DisableMTUDiscovery = false;
  int MaxDatagramFrameSize = 0;
  std::string SNI;
  ECHOptions ECHOpts;
  bool UDPOverStream = false;
  int UDPOverStreamVersion = 0;  // 0: 1

  static const common::structure::FieldTable& StructureFields();
};

// What NewTuic derives from the option record (exposed for its tests).
struct TuicSettings {
  // Version 4 ("token" set) or 5.
  bool V4 = false;
  transport::tuic::ClientOptionV4 ClientV4;
  transport::tuic::ClientOptionV5 ClientV5;
  transport::quic::ConnectionConfig Quic;
  component::ca::TLSConfigPtr TLS;
  component::ech::ConfigPtr Ech;  // none without "ech-opts"
  std::string Address;            // where the QUIC connection goes ("ip" when set)
};

class Tuic final : public Base {
 public:
  Tuic(BaseOption base, TuicOption option, std::shared_ptr<const TuicSettings> settings);
  ~Tuic() override;

  Task<Result<constant::ConnPtr>> DialContext(context::ContextPtr ctx,
                                              constant::MetadataPtr metadata) override;
  Task<Result<constant::PacketConnPtr>> ListenPacketContext(
      context::ContextPtr ctx, constant::MetadataPtr metadata) override;
  // Closes the pool's clients.
  Error Close() override;

  const TuicSettings& Settings() const { return *settings_; }

 private:
  TuicOption option_;
  std::shared_ptr<const TuicSettings> settings_;
  std::unique_ptr<transport::tuic::PoolClient> pool_;
};

Result<std::shared_ptr<Tuic>> NewTuic(const TuicOption& option);

}  // namespace tarsel::adapter::outbound
