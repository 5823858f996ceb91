#pragma once
// The engine's own TLS client connection: the handshake state machine driven over TLS records
// on any of the engine's streams. It sends the ClientHello a layout describes (a browser's or
// the client's own) and reads its configuration from the same record as the OpenSSL client.
// Records are received into one buffer and opened straight into the reader's buffer when they
// fit there (else in place, and copied from there). The relay hands whole directions to it
// (StreamMover, with the loops of record_mover.h).
#include <memory>
#include <optional>
#include <span>

#include "common/net/conn/conn.h"
#include "common/net/conn/copy.h"
#include "common/net/conn/layer_conn.h"
#include "common/net/conn/ready_socket.h"
#include "common/net/conn/waiters.h"
#include "component/ca/tls_config.h"
#include "component/tls/engine/record.h"
#include "component/tls/engine/record_buffer.h"
#include "component/tls/engine/record_mover.h"
#include "component/tls/handshake/client.h"
#include "component/tls/raw_handover.h"
#include "context/cancel/context.h"

namespace tarsel::component::tls::engine {

// Reads and writes may run at the same time; reads must not overlap with reads, nor writes
// with writes. The addresses and the deadlines are the stream below's.
class Conn final : public common::net::conn::LayerConn,
                   public RawHandover,
                   public common::net::conn::StreamMover,
                   private RecordMoverSide {
 public:
  Conn(common::net::conn::ConnPtr inner, ca::TLSConfigPtr config, handshake::HelloLayout layout);
  // The same with fixed random draws (tests).
  Conn(common::net::conn::ConnPtr inner, ca::TLSConfigPtr config, handshake::HelloLayout layout,
       handshake::HelloRandom draws);

  // Runs the handshake; when `ctx` (may be null) ends first the stream is closed and the
  // context's error returned.
  common::net::conn::Task<Error> HandshakeContext(context::cancel::ContextPtr ctx);
  // The handshake's results: version, suite, ALPN, peer certificates, extensions, exporter.
  const handshake::ClientHandshake& State() const { return handshake_; }
  // Changes the ClientHello's layout before the handshake starts.
  Error EditHello(const std::function<void(handshake::HelloLayout&)>& edit) {
    return handshake_.EditLayout(edit);
  }
  // See ClientHandshake::SetHelloSealer; before the handshake starts.
  void SetHelloSealer(handshake::ClientHandshake::HelloSealer sealer) {
    handshake_.SetHelloSealer(std::move(sealer));
  }
  // Whether `record` (one whole record) opens with the server's current keys, as a session
  // ticket sent after the handshake does; when it does, the keys move past it. `record` itself
  // is left as it is. For layers that read the stream below after the handshake.
  bool OpensPeerRecord(std::span<const uint8_t> record);
  // Sends a KeyUpdate (asking the server for one too when `ask_peer`).
  common::net::conn::Task<Error> UpdateKeys(bool ask_peer);

  common::net::conn::Task<common::net::conn::IoResult> Read(std::span<uint8_t> p) override;
  common::net::conn::Task<common::net::conn::IoResult> Write(std::span<const uint8_t> p) override;
  Error Close() override;

  bool HandshakeComplete() const override { return handshake_done_; }
  uint16_t NegotiatedVersion() const override { return handshake_.Version(); }
  std::vector<uint8_t> TakeDecrypted() override;
  std::vector<uint8_t> TakeUndecrypted() override;
  void ReadOneRecordAtATime() override { one_record_per_read_ = true; }

  common::net::conn::Task<common::net::conn::CopyResult> WriteTo(
      common::net::conn::Conn& dst, common::net::conn::ByteCounter& moved) override;
  common::net::conn::Task<common::net::conn::CopyResult> ReadFrom(
      common::net::conn::Conn& src, common::net::conn::ByteCounter& moved) override;

 private:
  common::net::conn::Task<Error> Handshake();
  // Whether the first record is all here (or a header no peer may send is).
  bool WholeRecordHeld();
  // One read from the stream below into in_; its end sets eof_, failures stay in failed_.
  common::net::conn::Task<Error> Receive();
  Error Received(const common::net::conn::IoResult& r);
  // Receives one whole record and acts on it (during the handshake).
  common::net::conn::Task<Error> ReadRecord();
  // Takes the first record held (all here) and acts on it; a failure tells the server why.
  // Application data is opened straight into `into` when it has room for the whole record (and
  // counted in delivered_), else it is held in plain_.
  common::net::conn::Task<Error> ActOnRecord(std::span<uint8_t> into);
  // The same without telling the server of a failure.
  common::net::conn::Task<Error> HandleRecord(std::span<uint8_t> into);
  // Application data of the records already received, into `p`: what plain_ holds, then
  // whole records while they fit (only one with one_record_per_read_). Never waits for the
  // stream below; stops at a failure or the end.
  common::net::conn::Task<size_t> OpenHeld(std::span<uint8_t> p) override;
  std::span<uint8_t> ReceiveRoom() override { return in_.Room(); }
  void ReceivedIntoRoom(const common::net::conn::IoResult& r) override { (void)Received(r); }
  bool HoldsMore() override { return !plain_.empty() || WholeRecordHeld(); }
  Error MoveFailure() override { return failed_; }
  bool PeerEnded() override { return eof_; }
  common::net::conn::Task<Error> SealAndSend(std::span<const uint8_t> data,
                                             common::net::conn::ReadySocket& out) override;
  common::net::conn::Task<Error> ApplyEvents();
  // Seals `data` as records of `type` at the current write keys and sends them (through
  // `direct` when given and ready); the caller holds writing_.
  common::net::conn::Task<Error> SendLocked(uint8_t type, std::span<const uint8_t> data,
                                            common::net::conn::ReadySocket* direct = nullptr);
  // Keeps the error for later calls and the alert that tells the server why we stop.
  Error Failed(uint8_t alert, Error err);
  // Sends that alert (best effort), once.
  common::net::conn::Task<void> SendPendingAlert();

  handshake::ClientHandshake handshake_;
  RecordProtection reader_;
  RecordProtection writer_;
  // TLS 1.2: the server's keys, in force from its change_cipher_spec.
  std::optional<handshake::Keys12> pending_read_;
  handshake::Level read_level_ = handshake::Level::kInitial;
  bool hello_sent_ = false;
  bool compat_ccs_sent_ = false;
  bool handshake_done_ = false;
  Error failed_;
  std::optional<uint8_t> pending_alert_;
  bool eof_ = false;
  bool one_record_per_read_ = false;

  RecordBuffer in_;  // received bytes not yet taken as records
  // Application data opened in place in in_ and not yet read; it stays valid until in_ is
  // read into again, which happens only once it is all read.
  std::span<const uint8_t> plain_;
  // Application data the last ReadRecord opened into the room it was given.
  size_t delivered_ = 0;
  Bytes sending_;  // the records of one write, kept for the next
  common::net::conn::AsyncMutex writing_;
};

// The client over `c`: its ServerName is sent as server name indication (not an IP address)
// and checked against the certificate unless a connection check replaces that or verification
// is skipped.
std::shared_ptr<Conn> Client(common::net::conn::ConnPtr c, ca::TLSConfigPtr config,
                             handshake::HelloLayout layout = handshake::DefaultHelloLayout());

}  // namespace tarsel::component::tls::engine
