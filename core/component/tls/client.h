#pragma once
// The engine's TLS client over any of its streams, configured by component/ca: the proxy
// protocols' TLS (a stream to the proxy server, possibly another proxy's tunnel) and the
// https delay tests. OpenSSL runs over memory buffers because the engine's streams are
// coroutine objects, not sockets OpenSSL could drive itself. OpenSSL reads and writes the
// connection's own buffers through a BIO of its own: bytes from the stream below are received
// straight into the input buffer, and the records OpenSSL seals are written from the output
// buffer, with no memory BIO (and its copies) in between. The relay hands whole directions to
// it (StreamMover): between TCP connections the records received at once are opened into one
// block and written on in one call, and what a read gives is sealed and sent in one call.
#include <openssl/ssl.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/copy.h"
#include "common/net/conn/layer_conn.h"
#include "common/net/conn/ready_socket.h"
#include "common/net/conn/waiters.h"
#include "component/ca/tls_config.h"
#include "component/tls/raw_handover.h"
#include "context/cancel/context.h"

namespace tarsel::component::tls {

// A TLS connection, client or server side. Reads and writes may run at the same time (a relay
// does both); reads must not overlap with reads, nor writes with writes. The addresses, the
// deadlines and closing are the stream below's.
class Conn final : public common::net::conn::LayerConn,
                   public RawHandover,
                   public common::net::conn::StreamMover {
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

  common::net::conn::Task<common::net::conn::IoResult> Read(std::span<uint8_t> p) override;
  common::net::conn::Task<common::net::conn::IoResult> Write(std::span<const uint8_t> p) override;
  // Writes the plaintext of every record that arrives to dst until the peer ends the stream
  // (success) or a failure.
  common::net::conn::Task<common::net::conn::CopyResult> WriteTo(
      common::net::conn::Conn& dst, common::net::conn::ByteCounter& moved) override;
  // Seals everything src gives as records until it ends (success) or fails.
  common::net::conn::Task<common::net::conn::CopyResult> ReadFrom(
      common::net::conn::Conn& src, common::net::conn::ByteCounter& moved) override;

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
  // Sends what OpenSSL wrote into its outgoing buffer; through `direct` when it is given and
  // ready.
  common::net::conn::Task<Error> Flush(common::net::conn::ReadySocket* direct = nullptr);
  // Hands OpenSSL the next bytes from the server.
  common::net::conn::Task<Error> Fill();
  // Free room behind the bytes OpenSSL has not taken, at least a whole record, in a buffer of
  // at least `cap` bytes.
  std::span<uint8_t> Room(size_t cap);
  // How opening records into a block ended: it is full, a record is still to come, the peer
  // ended the stream, or a failure.
  enum class Opened { kFull, kMore, kEnd, kFailed };
  // Opens the records already received into p from `got` on (advancing it); `failure` is set
  // for kFailed.
  Opened OpenInto(std::span<uint8_t> p, size_t& got, Error& failure);
  // Whether the input buffer holds a whole record that OpenSSL has not read yet.
  bool WholeRecordBuffered() const;
  size_t Buffered() const { return in_end_ - in_pos_; }

  // The BIO's calls: OpenSSL takes bytes from in_ and puts records into out_.
  static BIO_METHOD* BioMethod();
  static int BioRead(BIO* bio, char* out, int size);
  static int BioWrite(BIO* bio, const char* data, int size);
  static long BioCtrl(BIO* bio, int cmd, long num, void* ptr);

  std::shared_ptr<const void> settings_;
  SSL* ssl_;
  // Bytes from the peer: in_[in_pos_, in_end_) not yet taken by OpenSSL.
  std::unique_ptr<uint8_t[]> in_;
  size_t in_cap_ = 0;
  size_t in_pos_ = 0;
  size_t in_end_ = 0;
  // Records for the peer not yet written, and those being written (under writing_).
  std::vector<uint8_t> out_;
  std::vector<uint8_t> sending_;
  common::net::conn::AsyncMutex writing_;
  bool one_record_per_read_ = false;
  // The last receive of Fill filled all the room it had.
  bool last_fill_full_ = false;
  // What ended a read that had already opened bytes: the next read reports it.
  Error read_failure_;
};

// The client side over `c` for a configuration completed by ca::GetTLSConfig. Its ServerName
// is sent as server name indication and checked against the certificate (unless a connection
// check replaces that, or verification is skipped); an IP literal is checked against the
// certificate's addresses and not sent, as server name indication carries names only.
Result<std::shared_ptr<Conn>> Client(common::net::conn::ConnPtr c, ca::TLSConfigPtr config);

}  // namespace tarsel::component::tls
