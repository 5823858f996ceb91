#pragma once
// The engine's TLS client over any of its streams, configured by component/ca: the proxy
// protocols' TLS (a stream to the proxy server, possibly another proxy's tunnel) and the
// https delay tests. OpenSSL runs over memory buffers because the engine's streams are
// coroutine objects, not sockets OpenSSL could drive itself.
#include <openssl/ssl.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/waiters.h"
#include "component/ca/tls_config.h"
#include "component/tls/raw_handover.h"
#include "context/cancel/context.h"

namespace tarsel::component::tls {

// A TLS connection, client or server side. Reads and writes may run at the same time (a relay
// does both); reads must not overlap with reads, nor writes with writes.
class Conn final : public common::net::conn::Conn, public RawHandover {
 public:
  // Use Client or Server. `ssl` is already in its connect or accept state; `settings` is what
  // its context's callbacks read, kept alive as long as the connection.
  Conn(common::net::conn::ConnPtr inner, std::shared_ptr<const void> settings, SSL* ssl);
  ~Conn() override;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Runs the handshake; when `ctx` (may be null) ends first the stream is closed and the
  // context's error returned. Certificate failures read "tls: failed to verify certificate:
  // <reason>", other failures "tls: <reason>".
  common::net::conn::Task<Error> HandshakeContext(context::cancel::ContextPtr ctx);

  // The application protocol the two sides agreed on (ALPN); empty when none.
  std::string NegotiatedProtocol() const;

  common::net::conn::Executor get_executor() override { return inner_->get_executor(); }
  common::net::conn::Task<common::net::conn::IoResult> Read(std::span<uint8_t> p) override;
  common::net::conn::Task<common::net::conn::IoResult> Write(std::span<const uint8_t> p) override;
  Error Close() override { return inner_->Close(); }
  common::net::conn::Addr LocalAddr() override { return inner_->LocalAddr(); }
  common::net::conn::Addr RemoteAddr() override { return inner_->RemoteAddr(); }
  Error SetDeadline(common::net::conn::Deadline t) override { return inner_->SetDeadline(t); }
  Error SetReadDeadline(common::net::conn::Deadline t) override {
    return inner_->SetReadDeadline(t);
  }
  Error SetWriteDeadline(common::net::conn::Deadline t) override {
    return inner_->SetWriteDeadline(t);
  }
  common::net::conn::Conn* Upstream() override { return inner_.get(); }

  bool HandshakeComplete() const override { return SSL_is_init_finished(ssl_) == 1; }
  uint16_t NegotiatedVersion() const override { return static_cast<uint16_t>(SSL_version(ssl_)); }
  // OpenSSL reads records from its input buffer one at a time (no read-ahead), so the bytes
  // after the last record it opened are still in that buffer.
  std::vector<uint8_t> TakeDecrypted() override;
  std::vector<uint8_t> TakeUndecrypted() override;
  void ReadOneRecordAtATime() override { one_record_per_read_ = true; }

 private:
  common::net::conn::Task<Error> Handshake();
  // The error of a failed OpenSSL call whose SSL_get_error code is `code`.
  Error Failure(int code);
  // Sends what OpenSSL wrote into its outgoing buffer.
  common::net::conn::Task<Error> Flush();
  // Hands OpenSSL the next bytes from the server.
  common::net::conn::Task<Error> Fill();
  // Whether the input buffer holds a whole record that OpenSSL has not read yet.
  bool WholeRecordBuffered() const;

  common::net::conn::ConnPtr inner_;
  std::shared_ptr<const void> settings_;
  SSL* ssl_;
  BIO* network_in_;   // bytes from the server, owned by ssl_
  BIO* network_out_;  // bytes for the server, owned by ssl_
  std::vector<uint8_t> chunk_;
  common::net::conn::AsyncMutex writing_;
  // Records on their way out, under `writing_`; kept between flushes unless a bulk write grew
  // it past kKeptFlushBuffer.
  std::vector<uint8_t> flush_out_;
  bool one_record_per_read_ = false;
  // What ended a read that had already opened bytes: the next read reports it.
  Error read_failure_;
};

// The client side over `c` for a configuration completed by ca::GetTLSConfig. Its ServerName
// is sent as server name indication and checked against the certificate (unless a connection
// check replaces that, or verification is skipped); an IP literal is checked against the
// certificate's addresses and not sent, as server name indication carries names only.
Result<std::shared_ptr<Conn>> Client(common::net::conn::ConnPtr c, ca::TLSConfigPtr config);

}  // namespace tarsel::component::tls
