#pragma once
// ClientInstance: the client side of VLESS encryption, one per VLESS outbound, shared by all
// its connections. Handshake turns a fresh stream to the server into a CommonConn. A full
// handshake (1-RTT) runs the static exchange with the server's keys plus a fresh ML-KEM-768 and
// X25519 exchange, and may bring back a ticket; while the ticket is valid ("0rtt"), later
// handshakes send nothing at once and put their hello in front of the first record (0-RTT).
#include <chrono>
#include <memory>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "common/errors/result.h"
#include "transport/vless/encryption/common_conn.h"
#include "transport/vless/encryption/instance_keys.h"
#include "transport/vless/encryption/padding.h"
#include "transport/vless/encryption/static_keys.h"

namespace tarsel::transport::vless::encryption {

class ClientInstance final : public TicketOwner,
                             public InstanceKeys<ClientStaticKey>,
                             public std::enable_shared_from_this<ClientInstance> {
 public:
  // Keys as configured (32-byte X25519 public keys or 1184-byte ML-KEM-768 encapsulation keys,
  // in the server's order); "already initialized", "empty nfsPKeysBytes", a key's or the
  // padding text's error.
  Error Init(const std::vector<std::vector<uint8_t>>& keys, int xor_mode, bool zero_rtt,
             std::string_view padding);

  // Wraps a connected stream. A 0-RTT connection sends its hello with the first write; a
  // 1-RTT one has finished the exchange when this returns.
  common::net::conn::Task<Result<std::shared_ptr<CommonConn>>> Handshake(
      common::net::conn::ConnPtr raw);

  // AES-256-GCM where the CPU has fast AES, else ChaCha20-Poly1305; tests pick the other one.
  void set_use_aes(bool v) { use_aes_ = v; }
  // True while a ticket is held and not expired: the next handshake is 0-RTT.
  bool HasTicket() const;

  void DropTicket(std::span<const uint8_t> united_key) override;

 private:
  using Clock = std::chrono::steady_clock;

  bool zero_rtt_ = false;
  bool use_aes_ = true;

  mutable std::shared_mutex mu_;
  Clock::time_point expire_{};
  std::vector<uint8_t> pfs_key_;
  std::vector<uint8_t> ticket_;
};

// Nothing for "" and "none"; else an initialised instance, "invaild vless encryption value: %s"
// or "failed to use encryption: %w".
Result<std::shared_ptr<ClientInstance>> NewClient(std::string_view text);

// True when the CPU runs AES-GCM fast enough to prefer it over ChaCha20-Poly1305.
bool CpuHasFastAes();

}  // namespace tarsel::transport::vless::encryption
