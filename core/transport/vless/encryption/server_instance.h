#pragma once
// ServerInstance: the server side of VLESS encryption, one per VLESS listener, shared by all
// its connections. Handshake reads the client's hello from an accepted stream and gives the
// CommonConn; a full hello is answered with the server's hello and a ticket, a 0-RTT hello is
// checked against the issued tickets and the static keys already used with them.
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/errors/result.h"
#include "transport/vless/encryption/common_conn.h"
#include "transport/vless/encryption/instance_keys.h"
#include "transport/vless/encryption/padding.h"
#include "transport/vless/encryption/static_keys.h"
#include "transport/vless/encryption/ticket_store.h"

namespace tarsel::transport::vless::encryption {

class ServerInstance : public InstanceKeys<ServerStaticKey> {
 public:
  // Keys as configured (32-byte X25519 private keys or 64-byte ML-KEM-768 seeds, in order);
  // lifetimes in seconds ("600s" gives 600 and 0); "already initialized",
  // "empty nfsSKeysBytes", a key's or the padding text's error.
  Error Init(const std::vector<std::vector<uint8_t>>& keys, int xor_mode, int64_t seconds_from,
             int64_t seconds_to, std::string_view padding,
             std::function<int64_t()> unix_seconds = UnixSeconds);

  // Any error means the stream must be closed; "expired ticket" has already sent the random
  // answer that tells the client to start over.
  common::net::conn::Task<Result<std::shared_ptr<CommonConn>>> Handshake(
      common::net::conn::ConnPtr raw);

  // Nothing runs in the background (expired tickets are swept when the store is used), so
  // closing has nothing to stop; the listener calls it when it closes.
  Error Close();

  // The public bytes of each key, what the client's setting text carries.
  std::vector<std::vector<uint8_t>> PublicKeys() const;

 private:
  common::net::conn::Task<Result<std::shared_ptr<CommonConn>>> ZeroRtt(
      common::net::conn::ConnPtr raw, std::shared_ptr<CommonConn> c, CounterAead& nfs_aead,
      std::span<const uint8_t, 16> iv, const std::vector<uint8_t>& nfs_key);
  common::net::conn::Task<Result<std::shared_ptr<CommonConn>>> FullHandshake(
      common::net::conn::ConnPtr raw, std::shared_ptr<CommonConn> c, CounterAead& nfs_aead,
      std::span<const uint8_t, 16> iv, const std::vector<uint8_t>& nfs_key, size_t length);

  int64_t seconds_from_ = 0;
  int64_t seconds_to_ = 0;
  std::optional<TicketStore> tickets_;
};

// The lifetime of a new ticket in seconds: from..to when `to` is set, else 50 % to 99 % of
// `from` (0 turns tickets off); at most 65535, what the ticket's 16 bits carry.
uint16_t DrawTicketLifetime(int64_t from, int64_t to);

// Nothing for "" and "none"; else an initialised instance, "invaild vless decryption value: %s"
// or "failed to use decryption: %w".
Result<std::shared_ptr<ServerInstance>> NewServer(std::string_view text);

}  // namespace tarsel::transport::vless::encryption
