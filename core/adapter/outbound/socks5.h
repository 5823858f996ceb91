#pragma once
// "socks5" entries: reach destinations through a SOCKS5 server (CONNECT), optionally with user
// and password and inside TLS; UDP through UDP ASSOCIATE, kept alive by its control
// connection.
#include <memory>
#include <optional>
#include <string>

#include "adapter/outbound/base.h"
#include "adapter/outbound/basic_option.h"
#include "adapter/outbound/option_fields.h"
#include "adapter/outbound/stream_step_adapter.h"
#include "component/ca/tls_config.h"
#include "transport/socks5/client_handshake.h"

namespace tarsel::adapter::outbound {

struct Socks5Option : ServerEntryOption, CertificateOption {
  std::string UserName;
  std::string Password;
  bool TLS = false;
  bool UDP = false;
  static const common::structure::FieldTable& StructureFields();
};

class Socks5 final : public StreamStepAdapter<Socks5> {
 public:
  Socks5(BaseOption base, Socks5Option option, component::ca::TLSConfigPtr tlsConfig);

  Task<Result<common::net::conn::ConnPtr>> StreamConnContext(context::ContextPtr ctx,
                                                             common::net::conn::ConnPtr c,
                                                             constant::MetadataPtr metadata);
  Task<Result<constant::PacketConnPtr>> ListenPacketContext(
      context::ContextPtr ctx, constant::MetadataPtr metadata) override;

 private:
  std::optional<transport::socks5::User> Credentials() const;

  Socks5Option option_;
  component::ca::TLSConfigPtr tlsConfig_;
};

Result<std::shared_ptr<Socks5>> NewSocks5(Socks5Option option);

// The SOCKS5 handshake on `c`, closed when `ctx` ends first (the result is then the context's
// error). Returns the server's bound address.
Task<Result<transport::socks5::Addr>> clientHandshakeContext(
    context::ContextPtr ctx, common::net::conn::ConnPtr c, transport::socks5::AddrView addr,
    transport::socks5::Command command, std::optional<transport::socks5::User> user);

}  // namespace tarsel::adapter::outbound
