#include "adapter/outbound/server_tls.h"

#include "component/tls/client.h"
#include "component/tls/fingerprint.h"
#include "component/tls/reality.h"

namespace tarsel::adapter::outbound {

namespace nc = common::net::conn;
namespace tls = component::tls;

namespace {

const Error kRealityNeedsFingerprint = Error::New("REALITY needs a known client-fingerprint");

nc::Task<Result<nc::ConnPtr>> Handshake(context::ContextPtr ctx, nc::ConnPtr c,
                                        component::ca::TLSConfigPtr config,
                                        const ServerTLSVariant& variant) {
  auto [preset, found] = tls::GetFingerprint(variant.ClientFingerprint);
  if (variant.Reality) {
    if (!found) co_return kRealityNeedsFingerprint;
    co_return co_await tls::GetRealityConn(std::move(ctx), std::move(c), config->ServerName,
                                           *variant.Reality, preset);
  }
  auto dial_config = co_await component::ech::ClientHandleUTLS(ctx, variant.ECH, config);
  if (!dial_config) co_return dial_config.error();
  // OpenSSL can neither shape a ClientHello nor encrypt one.
  if (found || variant.ECH) {
    std::shared_ptr<tls::engine::Conn> conn;
    if (found) {
      auto made = tls::UClient(c, *dial_config, preset);
      if (!made) co_return made.error();
      conn = *made;
    } else {
      conn = tls::engine::Client(c, *dial_config);
    }
    if (Error err = co_await conn->HandshakeContext(ctx)) co_return err;
    co_return nc::ConnPtr(conn);
  }
  auto conn = tls::Client(c, config);
  if (!conn) co_return conn.error();
  if (Error err = co_await (*conn)->HandshakeContext(ctx)) co_return err;
  co_return nc::ConnPtr(*conn);
}

}  // namespace

nc::Task<Result<nc::ConnPtr>> SecureServerConn(context::ContextPtr ctx, nc::ConnPtr c,
                                               component::ca::TLSConfigPtr config, std::string addr,
                                               const ServerTLSVariant* variant) {
  if (!config) co_return c;
  static const ServerTLSVariant kNone;
  auto conn = co_await Handshake(std::move(ctx), std::move(c), std::move(config),
                                 variant ? *variant : kNone);
  if (!conn) co_return Errorf("%s connect error: %w", addr, conn.error());
  co_return conn;
}

}  // namespace tarsel::adapter::outbound
