#pragma once
// "gost-relay" entries: reach destinations through a GOST relay server (TCP streams and UDP
// associations over one relay stream each), optionally in TLS and a multiplexer session.
#include <memory>
#include <string>

#include "adapter/outbound/base.h"
#include "adapter/outbound/basic_option.h"
#include "adapter/outbound/option_fields.h"

namespace tarsel::adapter::outbound {

struct GostRelayOption : ServerEntryOption, CertificateOption {
  bool Forward = false;
  bool UDP = false;
  bool TLS = false;
  bool Mux = false;
  std::string SNI;
  std::string Username;
  std::string Password;
  std::string ClientFingerprint;

  static const common::structure::FieldTable& StructureFields();
};

class GostRelay final : public Base {
 public:
  GostRelay(BaseOption base, GostRelayOption option);

  Task<Result<constant::ConnPtr>> DialContext(context::ContextPtr ctx,
                                              constant::MetadataPtr metadata) override;
  Task<Result<constant::PacketConnPtr>> ListenPacketContext(
      context::ContextPtr ctx, constant::MetadataPtr metadata) override;
  constant::ProxyInfo ProxyInfo() const override;

 private:
  GostRelayOption option_;
};

// Fails without a server or with a port outside 1 to 65535. A user or password sent without
// TLS is logged as a warning: the relay carries them in the clear.
Result<std::shared_ptr<GostRelay>> NewGostRelay(const GostRelayOption& option);

}  // namespace tarsel::adapter::outbound
