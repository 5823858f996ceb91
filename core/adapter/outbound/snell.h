#pragma once
// Snell: the outbound adapter of "snell" entries (protocol versions 1 to 4), optionally behind
// the simple-obfs camouflage given in "obfs-opts".
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapter/outbound/base.h"
#include "adapter/outbound/basic_option.h"
#include "adapter/outbound/jls_plugin.h"
#include "adapter/outbound/option_fields.h"
#include "adapter/outbound/shadowtls_plugin.h"
#include "common/structure/value.h"
#include "transport/snell/pool.h"

namespace tarsel::adapter::outbound {

struct SnellOption : ServerEntryOption {
  std::string Psk;
  bool UDP = false;
  int Version = 0;
  bool Reuse = false;
  std::map<std::string, common::structure::Value> ObfsOpts;
  std::string ClientFingerprint;

  static const common::structure::FieldTable& StructureFields();
};

class Snell final : public Base {
 public:
  // `shadow_tls` is used with the mode "shadow-tls", `jls` with the mode "jls".
  Snell(BaseOption base, SnellOption option, std::string obfs_mode, std::string obfs_host,
        transport::shadowtls::ShadowTLSOption shadow_tls = {},
        std::optional<transport::jls::ClientConfig> jls = {});

  Task<Result<constant::ConnPtr>> DialContext(context::ContextPtr ctx,
                                              constant::MetadataPtr metadata) override;
  // Versions 3 and 4: datagrams inside one Snell stream after the UDP command.
  Task<Result<constant::PacketConnPtr>> ListenPacketContext(
      context::ContextPtr ctx, constant::MetadataPtr metadata) override;

  int Version() const { return option_.Version; }
  bool Reuse() const { return reuse_; }

 private:
  // Camouflage, encrypted layer and the request header over a fresh stream.
  Task<Result<common::net::conn::ConnPtr>> StreamConnContext(context::ContextPtr ctx,
                                                             common::net::conn::ConnPtr c,
                                                             const constant::Metadata& metadata);

  // Camouflage and encrypted layer over a fresh stream, before any header.
  Task<Result<common::net::conn::ConnPtr>> Layers(context::ContextPtr ctx,
                                                  common::net::conn::ConnPtr c);

  SnellOption option_;  // the version corrected
  std::vector<uint8_t> psk_;
  bool reuse_ = false;
  std::string obfs_mode_;
  std::string obfs_host_;
  transport::shadowtls::ShadowTLSOption shadow_tls_;
  std::optional<transport::jls::ClientConfig> jls_;
  // Sessions between requests, with reuse.
  std::shared_ptr<transport::snell::Pool> pool_;
};

// Errors: "snell <addr> initialize obfs error: ...", "snell <addr> obfs mode error: <mode>",
// "snell <addr> initialize shadow-tls-plugin error: ..." and "... jls-plugin error: ..." (their
// options), "snell <addr> initialize restls-plugin error: " and the settings' error or
// "restls: protocol not supported by this build", "snell version <n> not support UDP", "snell
// version error: <n>".
Result<std::shared_ptr<Snell>> NewSnell(const SnellOption& option);

}  // namespace tarsel::adapter::outbound
