#pragma once
// A small TLS 1.3 server on the engine's key schedule and records: one full handshake
// (X25519, P-256-free, or the X25519MLKEM768 hybrid, asked for by a HelloRetryRequest when the
// client sent shares of other groups only; no resumption, no client certificates) answering a
// ClientHello read beforehand, then a stream. It serves what no stock server can: REALITY, whose
// certificate is made per connection, and the hybrid share.
#include <openssl/evp.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/net/conn/conn.h"
#include "common/net/conn/copy.h"
#include "common/net/conn/waiters.h"
#include "component/tls/engine/record.h"
#include "component/tls/engine/record_buffer.h"
#include "component/tls/engine/record_mover.h"
#include "component/tls/raw_handover.h"
#include "component/tls/server/client_hello.h"

namespace tarsel::component::tls::server {

// What the server presents: the DER chain (leaf first) and the leaf's private key.
struct Credential {
  std::vector<Bytes> chain;
  std::shared_ptr<EVP_PKEY> key;
};

// What the handshake tells the client about ECH.
struct EchAnswer {
  bool accepted = false;  // the hello answered is the decrypted inner one
  Bytes retry_configs;    // an ECHConfigList sent after a refusal (none when empty)
};

// Reads must not overlap with reads, nor writes with writes. The relay hands whole directions
// to it (StreamMover, with the loops of engine/record_mover.h).
class Conn final : public common::net::conn::Conn,
                   public RawHandover,
                   public common::net::conn::StreamMover,
                   private engine::RecordMoverSide {
 public:
  explicit Conn(common::net::conn::ConnPtr inner);

  // Reads the first ClientHello: the whole message, header included.
  common::net::conn::Task<Result<Bytes>> ReadClientHello();
  // Completes the handshake the ClientHello `message` (parsed as `hello`) asked for.
  common::net::conn::Task<Error> Handshake(const ClientHelloInfo& hello, const Bytes& message,
                                           const Credential& credential, EchAnswer ech);
  // The same without ECH. An overload, not a default argument: g++ 12 destroys a braced default
  // argument of an awaited call twice.
  common::net::conn::Task<Error> Handshake(const ClientHelloInfo& hello, const Bytes& message,
                                           const Credential& credential) {
    return Handshake(hello, message, credential, EchAnswer{});
  }
  // Answers the ClientHello `message` with a HelloRetryRequest carrying `cookie` (and, for an
  // inner hello that was taken, the ECH confirmation) and reads the second ClientHello. The
  // handshake then answers that one, on the transcript the retry began.
  common::net::conn::Task<Result<Bytes>> RetryRequest(const ClientHelloInfo& hello,
                                                      const Bytes& message, const Bytes& cookie,
                                                      bool ech_accepted);
  // Sends a fatal alert (after the handshake: protected), as a server refusing the client
  // does; the connection is then of no further use.
  common::net::conn::Task<Error> SendAlert(uint8_t alert);
  // The key share group chosen.
  uint16_t Group() const { return group_; }
  // Called with the ServerHello message (header included) before it is sent; it may rewrite
  // the random (JLS seals its answer there). Its error ends the handshake. Before Handshake.
  using ServerHelloSealer = std::function<Error(Bytes& server_hello)>;
  void SetServerHelloSealer(ServerHelloSealer sealer) { server_hello_sealer_ = std::move(sealer); }
  // The application protocols this server speaks, preferred first; the first of them the
  // client offers is selected (none in common: no ALPN answer). Before Handshake.
  void SetNextProtos(std::vector<std::string> protocols) { next_protos_ = std::move(protocols); }
  // The protocol selected (empty: none).
  const std::string& NegotiatedProtocol() const { return alpn_; }

  common::net::conn::Executor get_executor() override { return inner_->get_executor(); }
  common::net::conn::Task<common::net::conn::IoResult> Read(std::span<uint8_t> p) override;
  common::net::conn::Task<common::net::conn::IoResult> Write(std::span<const uint8_t> p) override;
  Error Close() override { return inner_->Close(); }
  // This server sends no close_notify of its own: ending the writes ends the connection.
  Error CloseWrite() override { return Close(); }
  common::net::conn::Addr LocalAddr() override { return inner_->LocalAddr(); }
  common::net::conn::Addr RemoteAddr() override { return inner_->RemoteAddr(); }
  Error SetReadDeadline(common::net::conn::Deadline t) override {
    return inner_->SetReadDeadline(t);
  }
  Error SetWriteDeadline(common::net::conn::Deadline t) override {
    return inner_->SetWriteDeadline(t);
  }
  common::net::conn::Conn* Upstream() override { return inner_.get(); }

  // This server speaks TLS 1.3 only.
  bool HandshakeComplete() const override { return handshake_done_; }
  uint16_t NegotiatedVersion() const override { return handshake_done_ ? 0x0304 : 0; }
  std::vector<uint8_t> TakeDecrypted() override;
  std::vector<uint8_t> TakeUndecrypted() override;
  void ReadOneRecordAtATime() override { one_record_per_read_ = true; }

  common::net::conn::Task<common::net::conn::CopyResult> WriteTo(
      common::net::conn::Conn& dst, common::net::conn::ByteCounter& moved) override;
  common::net::conn::Task<common::net::conn::CopyResult> ReadFrom(
      common::net::conn::Conn& src, common::net::conn::ByteCounter& moved) override;

 private:
  struct Record {
    uint8_t type = 0;
    // In in_ or in the room given; valid until the next record is read.
    std::span<const uint8_t> fragment;
    bool in_room = false;
  };
  // The next record, opened; change_cipher_spec records are skipped. It is opened straight into
  // `into` when it has room for the whole record, else in place.
  common::net::conn::Task<Result<Record>> ReadRecord(std::span<uint8_t> into = {});
  // The same for a record already received (nothing while none is all here); never waits.
  Result<std::optional<Record>> OpenHeldRecord(std::span<uint8_t> into);
  // Seals `data` as records of `type` and sends them (through `direct` when given and ready).
  common::net::conn::Task<Error> Send(uint8_t type, std::span<const uint8_t> data,
                                      common::net::conn::ReadySocket* direct = nullptr);
  // The TCP connection below, past layers that pass everything through uncounted (a recording
  // that stopped), when the direct calls may be used on it; else null.
  common::net::conn::TcpConn* SocketBelow();

  common::net::conn::Task<size_t> OpenHeld(std::span<uint8_t> p) override;
  std::span<uint8_t> ReceiveRoom() override { return in_.Room(); }
  void ReceivedIntoRoom(const common::net::conn::IoResult& r) override;
  bool HoldsMore() override;
  Error MoveFailure() override { return read_failed_; }
  bool PeerEnded() override { return eof_; }
  common::net::conn::Task<Error> SealAndSend(std::span<const uint8_t> data,
                                             common::net::conn::ReadySocket& out) override {
    return Send(engine::content::kApplicationData, data, &out);
  }

  common::net::conn::ConnPtr inner_;
  engine::RecordProtection reader_;
  engine::RecordProtection writer_;
  uint16_t group_ = 0;
  ServerHelloSealer server_hello_sealer_;
  std::vector<std::string> next_protos_;
  std::string alpn_;
  // After a HelloRetryRequest: the message_hash of the first hello and the request.
  Bytes transcript_prefix_;
  engine::RecordBuffer in_;
  // Application data opened in place in in_ and not yet read; it stays valid until in_ is
  // read into again, which happens only once it is all read.
  std::span<const uint8_t> plain_;
  Bytes sending_;  // the records of one write, kept for the next
  // A read failure that followed bytes a read gave (or met by the relay's loops); the next read
  // gives it.
  Error read_failed_;
  bool eof_ = false;
  bool handshake_done_ = false;
  bool one_record_per_read_ = false;
};

}  // namespace tarsel::component::tls::server
