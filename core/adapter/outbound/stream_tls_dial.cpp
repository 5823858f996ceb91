#include "adapter/outbound/stream_tls_dial.h"

#include <boost/asio/this_coro.hpp>

#include "component/tls/client.h"

namespace tarsel::adapter::outbound {

namespace conn = common::net::conn;

constant::Task<Result<StreamTlsDialed>> DialStreamTls(
    context::ContextPtr parent, std::shared_ptr<constant::Dialer> dialer, std::string addr,
    std::optional<transport::vmess::TLSConfig> tls, std::chrono::milliseconds timeout) {
  const conn::Executor ex = co_await boost::asio::this_coro::executor;
  auto [ctx, cancel] = context::Context::WithDeadline(
      parent ? parent : context::Context::Background(), ex, conn::Clock::now() + timeout);
  Result<conn::ConnPtr> raw = co_await dialer->DialContext(ctx, "tcp", addr);
  if (!raw) {
    cancel();
    co_return Errorf("%s connect error: %s", addr, raw.error().text());
  }
  if (!tls) {
    cancel();
    co_return StreamTlsDialed{*raw, "", false};
  }
  Result<conn::ConnPtr> secured = co_await transport::vmess::StreamTLSConn(ctx, *raw, *tls);
  cancel();
  if (!secured) {
    (*raw)->Close();
    co_return secured.error();
  }
  StreamTlsDialed dialed{*secured, "", false};
  if (auto standard = std::dynamic_pointer_cast<component::tls::Conn>(*secured)) {
    dialed.alpn = standard->NegotiatedProtocol();
    dialed.negotiated = true;
  }
  co_return dialed;
}

}  // namespace tarsel::adapter::outbound
