#pragma once
// AnyTLS: the outbound adapter of "anytls" entries. Every connection is a stream in one of a
// pool of TLS sessions to the server, each opened with the password's SHA-256 and shaped by the
// padding scheme; UDP flows travel as UDP-over-TCP version 2 streams in the same sessions.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapter/outbound/base.h"
#include "adapter/outbound/basic_option.h"
#include "adapter/outbound/camouflage_options.h"
#include "adapter/outbound/ech_option.h"
#include "adapter/outbound/option_fields.h"
#include "common/structure/value.h"
#include "transport/anytls/client.h"

namespace tarsel::adapter::outbound {

struct AnyTLSOption : ServerEntryOption, CertificateOption {
  std::string Password;
  std::optional<std::vector<std::string>> ALPN;
  std::string SNI;
  ECHOptions ECHOpts;
  ShadowTLSOptions ShadowTLSOpts;
  RestlsOptions RestlsOpts;
  JLSOptions JLSOpts;
  std::string ClientFingerprint;
  bool UDP = false;
  std::string ClientMetadata;
  int IdleSessionCheckInterval = 0;  // seconds
  int IdleSessionTimeout = 0;        // seconds
  int MinIdleSession = 0;
  bool DisableReuse = false;

  static const common::structure::FieldTable& StructureFields();
};

class AnyTLS final : public Base {
 public:
  AnyTLS(BaseOption base, AnyTLSOption option, transport::anytls::ClientConfig client);

  Task<Result<constant::ConnPtr>> DialContext(context::ContextPtr ctx,
                                              constant::MetadataPtr metadata) override;
  Task<Result<constant::PacketConnPtr>> ListenPacketContext(
      context::ContextPtr ctx, constant::MetadataPtr metadata) override;
  bool SupportUOT() const override { return true; }
  // Closes the session pool.
  Error Close() override;

  const transport::anytls::Client& Client() const { return *client_; }

 private:
  AnyTLSOption option_;
  std::unique_ptr<transport::anytls::Client> client_;
};

Result<std::shared_ptr<AnyTLS>> NewAnyTLS(const AnyTLSOption& option);

}  // namespace tarsel::adapter::outbound
