#pragma once
// Hysteria2: the outbound adapter of "hysteria2" entries. TCP flows are streams and UDP flows
// one session each over a shared, authenticated QUIC connection to the server (see
// transport/hysteria2), made through the adapter's dialer when first needed.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapter/outbound/base.h"
#include "adapter/outbound/basic_option.h"
#include "adapter/outbound/ech_option.h"
#include "adapter/outbound/option_fields.h"
#include "transport/hysteria2/client.h"

namespace tarsel::adapter::outbound {

struct Hysteria2RealmOption : CertificateOption {
  bool Enable = false;
  std::string ServerURL;
  std::string Token;
  std::string RealmID;
  std::vector<std::string> StunServers;
  std::string SNI;
  std::vector<std::string> ALPN;

  static const common::structure::FieldTable& StructureFields();
};

struct Hysteria2Option : ServerEntryOption, CertificateOption {
  std::string Ports;
  std::string HopInterval;
  std::string Up;
  std::string Down;
  std::string Password;
  std::string Obfs;
  std::string ObfsPassword;
  int ObfsMinPacketSize = 0;
  int ObfsMaxPacketSize = 0;
  std::string SNI;
  ECHOptions ECHOpts;
  std::vector<std::string> ALPN;
  int CWND = 0;
  std::string BBRProfile;
  int UdpMTU = 0;
  int HandshakeTimeout = 0;
  Hysteria2RealmOption RealmOpts;
  uint64_t InitialStreamReceiveWindow = 0;
  uint64_t MaxStreamReceiveWindow = 0;
  uint64_t InitialConnectionReceiveWindow = 0;
  uint64_t MaxConnectionReceiveWindow = 0;

  static const common::structure::FieldTable& StructureFields();
};

// The port list and hop intervals an entry's "ports" and "hop-interval" give.
struct Hysteria2Hopping {
  std::vector<uint16_t> ports;
  std::chrono::seconds min_interval{0};
  std::chrono::seconds max_interval{0};
};
Result<Hysteria2Hopping> ParseHysteria2Hopping(const std::string& ports,
                                               const std::string& interval);

class Hysteria2 final : public Base {
 public:
  Hysteria2(BaseOption base, Hysteria2Option option, Hysteria2Hopping hopping,
            transport::hysteria2::ClientConfig client);

  Task<Result<constant::ConnPtr>> DialContext(context::ContextPtr ctx,
                                              constant::MetadataPtr metadata) override;
  Task<Result<constant::PacketConnPtr>> ListenPacketContext(
      context::ContextPtr ctx, constant::MetadataPtr metadata) override;
  // Closes the QUIC connection with "proxy removed".
  Error Close() override;

  const Hysteria2Option& Option() const { return option_; }

 private:
  Hysteria2Option option_;
  Hysteria2Hopping hopping_;
  std::shared_ptr<transport::hysteria2::Client> client_;
};

Result<std::shared_ptr<Hysteria2>> NewHysteria2(const Hysteria2Option& option);

}  // namespace tarsel::adapter::outbound
