#pragma once
// The Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s handshake of WireGuard, both roles, without
// timers or I/O: the initiator creates an initiation and consumes the response, the responder
// consumes the initiation and creates the response; either side then derives its two
// transport keys. mac1/mac2 are added by the cookie layer (cookie.h).
#include <cstdint>
#include <functional>
#include <optional>

#include "transport/wireguard/messages.h"
#include "transport/wireguard/noise_crypto.h"
#include "transport/wireguard/tai64n.h"

namespace tarsel::transport::wireguard {

struct StaticIdentity {
  Key private_key{};
  Key public_key{};
};

// What one side knows about the other before a handshake.
struct PeerSecrets {
  Key public_key{};
  Key preshared_key{};  // zeros when none
  // DH(our static private, their static public); empty when it is all zeros.
  std::optional<Key> static_static;
};

class Handshake {
 public:
  enum class State { kNone, kInitiationCreated, kInitiationConsumed, kResponseCreated, kDone };

  State state() const { return state_; }
  uint32_t local_index() const { return local_index_; }
  uint32_t remote_index() const { return remote_index_; }
  // Clears every secret.
  void Reset();
  ~Handshake() { Reset(); }

  // Initiator. Empty when the peer's key gives no usable shared secret.
  std::optional<Initiation> CreateInitiation(const StaticIdentity& self, const PeerSecrets& peer,
                                             uint32_t local_index, const Tai64n& timestamp);
  // Initiator: true when the response belongs to this handshake and decrypts.
  bool ConsumeResponse(const Response& m, const StaticIdentity& self, const PeerSecrets& peer);

  // Responder: only decrypts the initiator's static key and timestamp; `Accept` then takes the
  // state over once the caller found the peer and checked the timestamp.
  struct Opened {
    Key initiator_public{};
    Tai64n timestamp{};
  };
  static std::optional<Opened> OpenInitiation(const Initiation& m, const StaticIdentity& self);
  // Responder: redoes the initiation's steps with the known peer and keeps the state. False
  // when it no longer checks out (the peer's keys changed meanwhile).
  bool AcceptInitiation(const Initiation& m, const StaticIdentity& self, const PeerSecrets& peer);
  std::optional<Response> CreateResponse(const PeerSecrets& peer, uint32_t local_index);

  struct TransportKeys {
    Key send{};
    Key receive{};
  };
  // After kDone (initiator) or kResponseCreated (responder); clears the handshake state.
  TransportKeys DeriveKeys(bool initiator);

 private:
  State state_ = State::kNone;
  Key hash_{};
  Key chaining_{};
  Key local_ephemeral_{};
  Key remote_ephemeral_{};
  uint32_t local_index_ = 0;
  uint32_t remote_index_ = 0;
};

// The chaining key and hash that every handshake with this responder key starts from.
void InitialChainAndHash(const Key& responder_public, Key& chaining, Key& hash);

}  // namespace tarsel::transport::wireguard
