/*
 * Runs both sides of a one-round-trip Noise key agreement. Both sides advance a chaining key and a
 * running hash through the same steps in the same order, so an encrypted field opens only when
 * what came before it matched. The initiator calls CreateInitiation, then ConsumeResponse; the
 * responder calls OpenInitiation to learn who is calling, then AcceptInitiation and
 * CreateResponse. DeriveKeys ends either path by splitting the chaining key in two. Code that
 * reads a message works on local copies and stores them in the object once the last tag has
 * verified.
 */
#include "transport/wireguard/handshake.h"

#include <string_view>

namespace tarsel::transport::wireguard {
namespace {

// Borrows the characters without copying. The view's length leaves out the literal's terminating
// zero, which must not enter the hash.
Bytes Text(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

const Key& ConstructionHash() {
  static const Key k = Hash({Text("Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s")});
  return k;
}

const Key& IdentifierHash() {
  static const Key k = Hash({ConstructionHash(), Text("WireGuard v1 zx2c4 Jason@zx2c4.com")});
  return k;
}

void MixHash(Key& hash, Bytes data) {
  hash = Hash({hash, data});
}

// Seals `plaintext` into `out` with the hash as additional data, then mixes the sealed bytes
// into the hash: how every encrypted field of a handshake message is made.
void SealAndHash(const Key& key, Bytes plaintext, Key& hash, std::span<uint8_t> out) {
  // Each key passed here is fresh from a Kdf step and seals a single field, so the counter can
  // stay 0. The hash must still be the one from before this field, because the opening side has
  // only that one when it checks the tag.
  AeadSeal(key, 0, plaintext, hash, out.data());
  MixHash(hash, out);
}

// The responder's first steps on an initiation, shared by opening and accepting it: up to the
// initiator's decrypted static key.
struct InitiatorStatic {
  Key chaining{};
  Key hash{};
  Key initiator_public{};
};

// Mirrors the first half of CreateInitiation from the other end: our private key with their
// ephemeral gives the same secret as their ephemeral private key with our public key. Nothing
// outside the returned struct changes.
std::optional<InitiatorStatic> OpenInitiatorStatic(const Initiation& m,
                                                   const StaticIdentity& self) {
  InitiatorStatic out;
  Key chaining;
  InitialChainAndHash(self.public_key, chaining, out.hash);
  chaining = Kdf1(chaining, m.ephemeral);
  MixHash(out.hash, m.ephemeral);
  auto es = SharedSecret(self.private_key, m.ephemeral);
  if (!es) return std::nullopt;
  auto [c1, key1] = Kdf2(chaining, *es);
  const bool ok = AeadOpen(key1, 0, m.encrypted_static, out.hash, out.initiator_public.data());
  Wipe(key1);
  if (!ok) return std::nullopt;
  MixHash(out.hash, m.encrypted_static);
  out.chaining = c1;
  return out;
}

}  // namespace

void InitialChainAndHash(const Key& responder_public, Key& chaining, Key& hash) {
  chaining = ConstructionHash();
  hash = IdentifierHash();
  MixHash(hash, responder_public);
}

// The two indices keep their values; only the keys, the hash and the state are cleared.
void Handshake::Reset() {
  Wipe(hash_);
  Wipe(chaining_);
  Wipe(local_ephemeral_);
  Wipe(remote_ephemeral_);
  state_ = State::kNone;
}

std::optional<Initiation> Handshake::CreateInitiation(const StaticIdentity& self,
                                                      const PeerSecrets& peer, uint32_t local_index,
                                                      const Tai64n& timestamp) {
  // Checked before Reset, so a peer without a usable static secret leaves a handshake already in
  // progress untouched.
  if (!peer.static_static) return std::nullopt;
  Reset();
  InitialChainAndHash(peer.public_key, chaining_, hash_);
  Initiation m;
  m.sender = local_index;
  local_ephemeral_ = NewPrivateKey();
  m.ephemeral = PublicKey(local_ephemeral_);
  chaining_ = Kdf1(chaining_, m.ephemeral);
  MixHash(hash_, m.ephemeral);

  auto es = SharedSecret(local_ephemeral_, peer.public_key);
  if (!es) return std::nullopt;
  auto [c1, key1] = Kdf2(chaining_, *es);
  chaining_ = c1;
  SealAndHash(key1, self.public_key, hash_, m.encrypted_static);

  // The timestamp's key also depends on both static keys, so the responder can open it only if the
  // sender holds the private key behind the static key it sent.
  auto [c2, key2] = Kdf2(chaining_, *peer.static_static);
  chaining_ = c2;
  SealAndHash(key2, timestamp, hash_, m.encrypted_timestamp);
  Wipe(key1);
  Wipe(key2);

  local_index_ = local_index;
  state_ = State::kInitiationCreated;
  return m;
}

std::optional<Handshake::Opened> Handshake::OpenInitiation(const Initiation& m,
                                                           const StaticIdentity& self) {
  auto opened = OpenInitiatorStatic(m, self);
  if (!opened) return std::nullopt;
  // The peer is not looked up yet, so this secret is computed from the key just decrypted;
  // AcceptInitiation takes the stored one instead.
  auto ss = SharedSecret(self.private_key, opened->initiator_public);
  if (!ss) return std::nullopt;
  auto [c2, key2] = Kdf2(opened->chaining, *ss);
  Opened out;
  out.initiator_public = opened->initiator_public;
  const bool ok = AeadOpen(key2, 0, m.encrypted_timestamp, opened->hash, out.timestamp.data());
  Wipe(key2);
  if (!ok) return std::nullopt;
  return out;
}

bool Handshake::AcceptInitiation(const Initiation& m, const StaticIdentity& self,
                                 const PeerSecrets& peer) {
  if (!peer.static_static) return false;
  auto opened = OpenInitiatorStatic(m, self);
  // The stored static secret below belongs to this one peer, so the decrypted key has to be the
  // same peer's.
  if (!opened || opened->initiator_public != peer.public_key) return false;
  Key hash = opened->hash;
  auto [c2, key2] = Kdf2(opened->chaining, *peer.static_static);
  Tai64n timestamp;
  const bool ok = AeadOpen(key2, 0, m.encrypted_timestamp, hash, timestamp.data());
  Wipe(key2);
  if (!ok) return false;
  MixHash(hash, m.encrypted_timestamp);

  // Reached only after the timestamp's tag verified. Reset comes before the assignments because it
  // would wipe them and set the state back to kNone.
  Reset();
  chaining_ = c2;
  hash_ = hash;
  remote_ephemeral_ = m.ephemeral;
  remote_index_ = m.sender;
  state_ = State::kInitiationConsumed;
  return true;
}

std::optional<Response> Handshake::CreateResponse(const PeerSecrets& peer, uint32_t local_index) {
  if (state_ != State::kInitiationConsumed) return std::nullopt;
  Response m;
  m.sender = local_index;
  m.receiver = remote_index_;
  local_ephemeral_ = NewPrivateKey();
  m.ephemeral = PublicKey(local_ephemeral_);
  chaining_ = Kdf1(chaining_, m.ephemeral);
  MixHash(hash_, m.ephemeral);
  // The initiator reaches the same two secrets with the private and public halves swapped. The
  // order, ee before se, must match ConsumeResponse or the chaining keys part ways.
  auto ee = SharedSecret(local_ephemeral_, remote_ephemeral_);
  auto se = SharedSecret(local_ephemeral_, peer.public_key);
  if (!ee || !se) return std::nullopt;
  chaining_ = Kdf1(chaining_, *ee);
  chaining_ = Kdf1(chaining_, *se);
  auto [c, tau, key] = Kdf3(chaining_, peer.preshared_key);
  chaining_ = c;
  MixHash(hash_, tau);
  // The plaintext is empty, so the field is just the 16-byte tag. It proves that the sender
  // reached the same key and hash, preshared key included.
  SealAndHash(key, {}, hash_, m.encrypted_nothing);
  Wipe(tau);
  Wipe(key);
  local_index_ = local_index;
  state_ = State::kResponseCreated;
  return m;
}

bool Handshake::ConsumeResponse(const Response& m, const StaticIdentity& self,
                                const PeerSecrets& peer) {
  // The receiver index must be the one sent in our initiation; a response to an earlier attempt
  // with another index stops here.
  if (state_ != State::kInitiationCreated || m.receiver != local_index_) return false;
  Key chaining = Kdf1(chaining_, m.ephemeral);
  Key hash = Hash({hash_, m.ephemeral});
  auto ee = SharedSecret(local_ephemeral_, m.ephemeral);
  auto se = SharedSecret(self.private_key, m.ephemeral);
  if (!ee || !se) return false;
  chaining = Kdf1(chaining, *ee);
  chaining = Kdf1(chaining, *se);
  auto [c, tau, key] = Kdf3(chaining, peer.preshared_key);
  MixHash(hash, tau);
  // The field is exactly one tag long, 16 - 16 = 0 bytes of plaintext, so nothing is written here;
  // the array has one element because C++ has no zero-length arrays.
  uint8_t nothing[1];
  const bool ok = AeadOpen(key, 0, m.encrypted_nothing, hash, nothing);
  Wipe(tau);
  Wipe(key);
  if (!ok) return false;
  MixHash(hash, m.encrypted_nothing);
  chaining_ = c;
  hash_ = hash;
  remote_index_ = m.sender;
  state_ = State::kDone;
  return true;
}

// Both sides split the chaining key alike, and the role decides the direction: the first key is
// the initiator's send key and the responder's receive key. Call it once per handshake, since
// Reset wipes the chaining key it starts from.
Handshake::TransportKeys Handshake::DeriveKeys(bool initiator) {
  auto [first, second] = Kdf2(chaining_, {});
  TransportKeys keys = initiator ? TransportKeys{first, second} : TransportKeys{second, first};
  Wipe(first);
  Wipe(second);
  const uint32_t local = local_index_, remote = remote_index_;
  Reset();
  local_index_ = local;
  remote_index_ = remote;
  return keys;
}

}  // namespace tarsel::transport::wireguard
