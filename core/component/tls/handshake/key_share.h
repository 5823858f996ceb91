#pragma once
// Key shares of the client: a private key for one group, its public share as sent in the
// ClientHello, and the shared secret with the server's share.
#include <cstdint>
#include <memory>

#include "common/errors/result.h"
#include "component/tls/handshake/wire.h"

namespace tarsel::component::tls::handshake {

class KeyShare {
 public:
  virtual ~KeyShare() = default;
  virtual uint16_t Group() const = 0;
  // The key_exchange bytes of the share.
  virtual const Bytes& Public() const = 0;
  // The shared secret with the server's key_exchange bytes; fails on a malformed share.
  virtual Result<Bytes> Agree(std::span<const uint8_t> peer) const = 0;
  // The elliptic-curve key inside this share: the share itself for a classic group, the
  // X25519 half of a hybrid one.
  virtual const KeyShare& Classic() const { return *this; }
};

using KeySharePtr = std::unique_ptr<KeyShare>;

// True for the groups NewKeyShare can make.
bool KeyShareSupported(uint16_t group);
// A fresh private key for `group` (X25519, P-256, P-384, P-521, X25519MLKEM768).
Result<KeySharePtr> NewKeyShare(uint16_t group);

}  // namespace tarsel::component::tls::handshake
