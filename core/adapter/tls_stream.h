#pragma once
// A TLS client over an engine stream, for delay tests of "https" URLs: the handshake checks
// the server's certificate for the URL's host with the given client configuration, then reads
// and writes carry the decrypted bytes.
//
// Written over OpenSSL memory buffers because the engine's streams are coroutine objects, not
// sockets OpenSSL could drive itself. Reads and writes must not overlap: a delay test sends a
// request and then reads its answer.
#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "component/ca/tls_config.h"

namespace tarsel::adapter {

class TlsStream final : public common::net::conn::Conn {
 public:
  // Runs the handshake with `host` (a name, or an IP literal without brackets) over
  // `upstream`, which the result owns from then on.
  static common::net::conn::Task<Result<std::shared_ptr<TlsStream>>> Handshake(
      common::net::conn::ConnPtr upstream, component::ca::TLSConfigPtr config, std::string host);

  TlsStream(common::net::conn::ConnPtr upstream, component::ca::TLSConfigPtr config, SSL* ssl);
  ~TlsStream() override;

  common::net::conn::Executor get_executor() override { return up_->get_executor(); }
  common::net::conn::Task<common::net::conn::IoResult> Read(std::span<uint8_t> p) override;
  common::net::conn::Task<common::net::conn::IoResult> Write(std::span<const uint8_t> p) override;
  Error Close() override { return up_->Close(); }
  common::net::conn::Addr LocalAddr() override { return up_->LocalAddr(); }
  common::net::conn::Addr RemoteAddr() override { return up_->RemoteAddr(); }
  Error SetReadDeadline(common::net::conn::Deadline t) override { return up_->SetReadDeadline(t); }
  Error SetWriteDeadline(common::net::conn::Deadline t) override {
    return up_->SetWriteDeadline(t);
  }
  common::net::conn::Conn* Upstream() override { return up_.get(); }

 private:
  // Sends what OpenSSL has written into its outgoing buffer.
  common::net::conn::Task<Error> Flush();
  // Hands the next bytes from upstream to OpenSSL.
  common::net::conn::Task<Error> Fill();
  // The error of a failed OpenSSL call `ret`.
  Error Failure(int ret, const char* what);

  common::net::conn::ConnPtr up_;
  component::ca::TLSConfigPtr config_;  // the context's callbacks read it
  SSL* ssl_;
  BIO* network_in_;   // bytes from the server, owned by ssl_
  BIO* network_out_;  // bytes for the server, owned by ssl_
};

}  // namespace tarsel::adapter
