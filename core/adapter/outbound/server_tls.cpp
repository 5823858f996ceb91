#include "adapter/outbound/server_tls.h"

#include "component/tls/client.h"

namespace tarsel::adapter::outbound {

namespace nc = common::net::conn;

nc::Task<Result<nc::ConnPtr>> SecureServerConn(context::ContextPtr ctx, nc::ConnPtr c,
                                               component::ca::TLSConfigPtr config,
                                               std::string addr) {
  if (!config) co_return c;
  auto tls = component::tls::Client(c, config);
  if (!tls) co_return Errorf("%s connect error: %w", addr, tls.error());
  if (Error err = co_await (*tls)->HandshakeContext(ctx)) {
    co_return Errorf("%s connect error: %w", addr, err);
  }
  co_return nc::ConnPtr(*tls);
}

}  // namespace tarsel::adapter::outbound
