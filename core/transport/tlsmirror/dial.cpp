#include "transport/tlsmirror/dial.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/net/deadline/pipe.h"

namespace tarsel::transport::tlsmirror {

namespace {

// Keeps the camouflage session's downstream flowing: what the site sends to the local TLS
// client is read and dropped until the session ends.
conn::Task<void> DrainCarrier(conn::ConnPtr carrier) {
  std::vector<uint8_t> buffer(16 * 1024);
  for (;;) {
    const conn::IoResult r = co_await carrier->Read(buffer);
    if (r.err) break;
  }
  (void)carrier->Close();
}

}  // namespace

conn::Task<Result<std::shared_ptr<HiddenConn>>> Dial(context::ContextPtr ctx, conn::ConnPtr c,
                                                     Config config, CarrierHandshake handshake) {
  auto key = DecodePrimaryKey(config.primary_key);
  if (!key.ok()) co_return key.error();
  auto [tls_end, relay_end] = common::net::deadline::Pipe(c->get_executor());
  auto relay = std::make_shared<MirrorRelay>(relay_end, c, config.explicit_nonce_cipher_suites);
  auto hidden = HiddenConn::Attach(relay, *key, false, config);
  relay->Start();
  auto carrier = co_await handshake(std::move(ctx), tls_end);
  if (!carrier.ok()) {
    (void)hidden->Close();
    (void)tls_end->Close();
    co_return Errorf("tlsmirror: carrier handshake failed: %w", carrier.error());
  }
  boost::asio::co_spawn(c->get_executor(), DrainCarrier(*carrier), boost::asio::detached);
  co_return hidden;
}

}  // namespace tarsel::transport::tlsmirror
