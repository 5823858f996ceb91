#pragma once
// ShadowSocksR: the outbound adapter of "ssr" entries. Each TCP connection carries, from the
// wire inwards, the obfuscation, the Shadowsocks stream cipher (or none) and the protocol, and
// starts with the destination as a SOCKS address; UDP puts the cipher and the protocol on a
// socket to the server and the address before every datagram.
#include <memory>
#include <string>

#include "adapter/outbound/base.h"
#include "adapter/outbound/basic_option.h"
#include "adapter/outbound/option_fields.h"
#include "adapter/outbound/stream_step_adapter.h"
#include "transport/shadowsocks/core/cipher.h"
#include "transport/ssr/obfs/obfs.h"
#include "transport/ssr/protocol/protocol.h"

namespace tarsel::adapter::outbound {

struct ShadowSocksROption : ServerEntryOption {
  std::string Password;
  std::string Cipher;
  std::string Obfs;
  std::string ObfsParam;
  std::string Protocol;
  std::string ProtocolParam;
  bool UDP = false;

  static const common::structure::FieldTable& StructureFields();
};

class ShadowSocksR final : public StreamStepAdapter<ShadowSocksR> {
 public:
  ShadowSocksR(BaseOption base, ShadowSocksROption option,
               transport::shadowsocks::core::CipherPtr cipher, transport::ssr::obfs::ObfsPtr obfs,
               transport::ssr::protocol::ProxyProtocolPtr protocol);

  Task<Result<common::net::conn::ConnPtr>> StreamConnContext(context::ContextPtr ctx,
                                                             common::net::conn::ConnPtr c,
                                                             const constant::Metadata& metadata);
  Task<Result<constant::PacketConnPtr>> ListenPacketContext(
      context::ContextPtr ctx, constant::MetadataPtr metadata) override;

 private:
  Task<Result<common::net::conn::ConnPtr>> Layer(common::net::conn::ConnPtr c,
                                                 const constant::Metadata& metadata);

  ShadowSocksROption option_;
  transport::shadowsocks::core::CipherPtr cipher_;
  transport::ssr::obfs::ObfsPtr obfs_;
  transport::ssr::protocol::ProxyProtocolPtr protocol_;
};

Result<std::shared_ptr<ShadowSocksR>> NewShadowSocksR(const ShadowSocksROption& option);

}  // namespace tarsel::adapter::outbound
