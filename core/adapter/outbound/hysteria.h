#pragma once
// Hysteria: the outbound adapter of "hysteria" entries (protocol version 1). TCP flows are
// streams and UDP flows one session each over a shared QUIC connection to the server (see
// transport/hysteria), made through the adapter's dialer when first needed, with the fixed-rate
// Brutal controller at the rate the server grants.
#include <memory>
#include <string>
#include <vector>

#include "adapter/outbound/base.h"
#include "adapter/outbound/basic_option.h"
#include "adapter/outbound/ech_option.h"
#include "adapter/outbound/option_fields.h"
#include "transport/hysteria/client.h"

namespace tarsel::adapter::outbound {

struct HysteriaOption : ServerEntryOption, CertificateOption {
  std::string Ports;
  std::string Protocol;
  std::string ObfsProtocol;
  std::string Up;
  int UpSpeed = 0;
  std::string Down;
  int DownSpeed = 0;
  std::string Auth;
  std::string AuthString;
  std::string Obfs;
  std::string SNI;
  ECHOptions ECHOpts;
  std::vector<std::string> ALPN;
  uint64_t ReceiveWindowConn = 0;
  uint64_t ReceiveWindow = 0;
  bool DisableMTUDiscovery = false;
  bool FastOpen = false;
  int HopInterval = 0;

  static const common::structure::FieldTable& StructureFields();
  // The upload and download rates of "up" and "down" in bytes per second.
  Result<std::pair<uint64_t, uint64_t>> Speed() const;
};

class Hysteria final : public Base {
 public:
  Hysteria(BaseOption base, HysteriaOption option, transport::hysteria::ClientConfig client);

  Task<Result<constant::ConnPtr>> DialContext(context::ContextPtr ctx,
                                              constant::MetadataPtr metadata) override;
  Task<Result<constant::PacketConnPtr>> ListenPacketContext(
      context::ContextPtr ctx, constant::MetadataPtr metadata) override;
  Error Close() override;

  const HysteriaOption& Option() const { return option_; }
  const transport::hysteria::ClientConfig& ClientSettings() const { return settings_; }

 private:
  HysteriaOption option_;
  transport::hysteria::ClientConfig settings_;
  std::shared_ptr<transport::hysteria::Client> client_;
};

Result<std::shared_ptr<Hysteria>> NewHysteria(const HysteriaOption& option);

}  // namespace tarsel::adapter::outbound
