#pragma once
// CommonConn: the encrypted VLESS stream after the handshake. Every write goes out as records
// shaped like TLS application data (header 0x17 0x03 0x03, length, sealed content); every read
// opens one record. Each direction has its own CounterAead; when a counter has used its last
// value the record sealed under the wrapped (all-zero) nonce keys the next cipher of that
// direction, on both sides at the same record.
//
// The handshakes (ClientInstance, ServerInstance) build it and set its keys; the VLESS codec
// then uses it as its stream. One read and one write may run at the same time: the write side
// alone uses `aead_` and `pre_write_`, the read side alone the peer fields and the buffers.
#include <memory>
#include <optional>
#include <vector>

#include "common/net/conn/conn.h"
#include "transport/layer/layer_conn.h"
#include "transport/vless/encryption/counter_aead.h"
#include "transport/vless/encryption/xor_conn.h"

namespace tarsel::transport::vless::encryption {

// The client instance seen from a 0-RTT connection: told when the server did not know the
// ticket, so that the next connection makes a full handshake.
class TicketOwner {
 public:
  virtual ~TicketOwner() = default;
  // Forgets the ticket when it is still the one whose key begins `united_key`.
  virtual void DropTicket(std::span<const uint8_t> united_key) = 0;
};

class CommonConn final : public layer::LayerConn {
 public:
  CommonConn(common::net::conn::ConnPtr inner, bool use_aes);

  // --- set by the handshakes ---
  bool use_aes() const { return use_aes_; }
  void set_use_aes(bool v) { use_aes_ = v; }
  // The forward-secret key followed by the static-exchange key (96 bytes).
  void set_united_key(std::vector<uint8_t> k) { united_key_ = std::move(k); }
  const std::vector<uint8_t>& united_key() const { return united_key_; }
  void set_aead(CounterAead a) { aead_.emplace(std::move(a)); }
  // Without a peer cipher, the first read takes the peer's 16 bytes and keys it from them.
  void set_peer_aead(CounterAead a) { peer_aead_.emplace(std::move(a)); }
  // Bytes that go out in front of the first record, in the same write.
  void set_pre_write(std::vector<uint8_t> b) { pre_write_ = std::move(b); }
  // The sealed rest of the peer's padding block, read and checked by the first read.
  void set_peer_padding(size_t n) { peer_padding_ = n; }
  void set_ticket_owner(std::shared_ptr<TicketOwner> o) { ticket_owner_ = std::move(o); }
  // Puts the header mask of the "random" mode between this layer and the stream.
  void UseXorConn(std::shared_ptr<XorConn> x);

  // Tests reach the counter wrap through these.
  CounterAead* aead() { return aead_ ? &*aead_ : nullptr; }
  CounterAead* peer_aead() { return peer_aead_ ? &*peer_aead_ : nullptr; }

  // --- the stream ---
  common::net::conn::Task<common::net::conn::IoResult> Read(std::span<uint8_t> p) override;
  common::net::conn::Task<common::net::conn::IoResult> Write(std::span<const uint8_t> p) override;

 private:
  common::net::conn::Task<Error> ReadPeerStart();
  // Gives bytes of the last opened record still held.
  size_t TakeInput(std::span<uint8_t> p);

  XorConn* xor_ = nullptr;  // inner_ when it is the header mask
  bool use_aes_;
  std::vector<uint8_t> united_key_;
  std::vector<uint8_t> pre_write_;
  std::optional<CounterAead> aead_;
  std::optional<CounterAead> peer_aead_;
  std::optional<size_t> peer_padding_;
  std::shared_ptr<TicketOwner> ticket_owner_;
  std::vector<uint8_t> raw_input_;
  std::vector<uint8_t> input_;
  size_t input_off_ = 0;
};

}  // namespace tarsel::transport::vless::encryption
