#include "transport/vless/encryption/server_instance.h"

#include <algorithm>
#include <array>

#include "common/crypto/errors.h"
#include "common/crypto/mlkem768.h"
#include "transport/vless/encryption/errors.h"
#include "transport/vless/encryption/handshake_sizes.h"
#include "transport/vless/encryption/read_full.h"
#include "transport/vless/encryption/record_header.h"
#include "transport/vless/encryption/settings.h"

namespace tarsel::transport::vless::encryption {
namespace conn = common::net::conn;
namespace cc = common::crypto;

namespace {

// The ticket carries its lifetime in 16 bits.
constexpr int64_t kMaxLifetime = 65535;

size_t OpenLength(std::span<const uint8_t> plain) {
  return (size_t{plain[0]} << 8) | plain[1];
}

}  // namespace

Error ServerInstance::Init(const std::vector<std::vector<uint8_t>>& keys, int xor_mode,
                           int64_t seconds_from, int64_t seconds_to, std::string_view padding,
                           std::function<int64_t()> unix_seconds) {
  if (Error err = LoadKeys(keys, &ParseServerKey, kEmptyNfsSKeysBytes, xor_mode, padding))
    return err;
  seconds_from_ = seconds_from;
  seconds_to_ = seconds_to;
  if (seconds_from > 0 || seconds_to > 0)
    tickets_.emplace(std::max(seconds_from, seconds_to), std::move(unix_seconds));
  return {};
}

Error ServerInstance::Close() {
  return {};
}

std::vector<std::vector<uint8_t>> ServerInstance::PublicKeys() const {
  std::vector<std::vector<uint8_t>> out;
  for (const auto& k : keys_)
    out.push_back(k.public_bytes);
  return out;
}

uint16_t DrawTicketLifetime(int64_t from, int64_t to) {
  const int64_t lifetime = to != 0 ? RandBetween(from, to) : RandBetween(50, 100) * from / 100;
  return static_cast<uint16_t>(std::clamp<int64_t>(lifetime, 0, kMaxLifetime));
}

conn::Task<Result<std::shared_ptr<CommonConn>>> ServerInstance::Handshake(conn::ConnPtr raw) {
  if (keys_.empty()) co_return kUninitialized;
  auto c = std::make_shared<CommonConn>(raw, true);

  std::vector<uint8_t> start(16 + relays_length_);
  conn::IoResult r = co_await ReadFull(*raw, start);
  if (r.err) co_return r.err;
  std::array<uint8_t, 16> iv{};
  std::copy_n(start.begin(), 16, iv.begin());
  auto nfs_key = ReadRelays(keys_, iv, xor_mode_, std::span(start).subspan(16));
  if (!nfs_key) co_return nfs_key.error();

  std::array<uint8_t, kSealedLengthSize> length_field{};
  r = co_await ReadFull(*raw, length_field);
  if (r.err) co_return r.err;
  std::optional<CounterAead> nfs_aead;
  nfs_aead.emplace(iv, *nfs_key, true);
  std::array<uint8_t, 2> length_plain{};
  if (nfs_aead->Open(length_plain.data(), length_field)) {
    // Clients without fast AES seal with ChaCha20-Poly1305.
    c->set_use_aes(false);
    nfs_aead.emplace(iv, *nfs_key, false);
    if (Error err = nfs_aead->Open(length_plain.data(), length_field)) co_return err;
  }
  const size_t length = OpenLength(length_plain);
  if (length == kSealedTicketSize) co_return co_await ZeroRtt(raw, c, *nfs_aead, iv, *nfs_key);
  if (length >= kClientPublicSize + kTagSize)
    co_return co_await FullHandshake(raw, c, *nfs_aead, iv, *nfs_key, length);
  co_return kTooShortLength;
}

conn::Task<Result<std::shared_ptr<CommonConn>>> ServerInstance::ZeroRtt(
    conn::ConnPtr raw, std::shared_ptr<CommonConn> c, CounterAead& nfs_aead,
    std::span<const uint8_t, 16> iv, const std::vector<uint8_t>& nfs_key) {
  if (!tickets_) co_return kZeroRttNotAllowed;
  std::array<uint8_t, kSealedTicketSize> sealed_ticket{};
  conn::IoResult r = co_await ReadFull(*raw, sealed_ticket);
  if (r.err) co_return r.err;
  Ticket ticket{};
  if (Error err = nfs_aead.Open(ticket.data(), sealed_ticket)) co_return err;

  std::vector<uint8_t> pfs_key;
  switch (tickets_->Redeem(ticket, nfs_key, pfs_key)) {
    case TicketStore::Use::kUnknown: {
      // Random bytes that cannot start a record: the client's first read then knows to start
      // over with a full handshake.
      std::vector<uint8_t> noise(static_cast<size_t>(RandBetween(1279, 2279)));
      do {
        if (Error err = RandomBytes(noise)) co_return err;
      } while (DecodeHeader(std::span<const uint8_t, kHeaderSize>(noise.data(), kHeaderSize)).ok());
      (void)co_await raw->Write(noise);
      co_return kExpiredTicket;
    }
    case TicketStore::Use::kReplay:
      co_return kReplayDetected;
    case TicketStore::Use::kAccepted:
      break;
  }
  std::vector<uint8_t> united = std::move(pfs_key);
  united.insert(united.end(), nfs_key.begin(), nfs_key.end());
  std::vector<uint8_t> reply(16);
  if (Error err = RandomBytes(reply)) co_return err;
  c->set_aead(CounterAead(reply, united, c->use_aes()));
  c->set_peer_aead(CounterAead(sealed_ticket, united, c->use_aes()));
  if (xor_mode_ == kRandom) {
    c->UseXorConn(std::make_shared<XorConn>(
        raw, Keystream(united, std::span<const uint8_t, 16>(reply.data(), 16)),
        Keystream(united, iv), 16, 0));
  }
  c->set_united_key(std::move(united));
  c->set_pre_write(std::move(reply));
  co_return c;
}

conn::Task<Result<std::shared_ptr<CommonConn>>> ServerInstance::FullHandshake(
    conn::ConnPtr raw, std::shared_ptr<CommonConn> c, CounterAead& nfs_aead,
    std::span<const uint8_t, 16> iv, const std::vector<uint8_t>& nfs_key, size_t length) {
  std::vector<uint8_t> client_public(length);
  conn::IoResult r = co_await ReadFull(*raw, client_public);
  if (r.err) co_return r.err;
  if (Error err = nfs_aead.Open(client_public.data(), client_public)) co_return err;
  client_public.resize(kClientPublicSize);
  const std::span<const uint8_t> ek(client_public.data(), cc::kMlKem768EncapsulationKeySize);
  const std::span<const uint8_t> client_x25519 =
      std::span<const uint8_t>(client_public).subspan(cc::kMlKem768EncapsulationKeySize);

  auto kem = cc::MlKem768Encapsulate(ek);
  if (!kem) co_return kem.error();
  const X25519KeyPair ecdh = X25519Generate();
  auto ecdh_secret = X25519Exchange(ecdh.secret, client_x25519);
  if (!ecdh_secret) co_return ecdh_secret.error();
  std::vector<uint8_t> pfs_key = kem->shared_secret;
  pfs_key.insert(pfs_key.end(), ecdh_secret->begin(), ecdh_secret->end());
  std::vector<uint8_t> united = pfs_key;
  united.insert(united.end(), nfs_key.begin(), nfs_key.end());

  std::vector<uint8_t> server_public = kem->ciphertext;
  server_public.insert(server_public.end(), ecdh.public_key.begin(), ecdh.public_key.end());
  CounterAead aead(server_public, united, c->use_aes());
  c->set_peer_aead(CounterAead(client_public, united, c->use_aes()));

  Ticket ticket{};
  if (Error err = RandomBytes(ticket)) co_return err;
  const uint16_t lifetime = DrawTicketLifetime(seconds_from_, seconds_to_);
  ticket[0] = static_cast<uint8_t>(lifetime >> 8);
  ticket[1] = static_cast<uint8_t>(lifetime);
  if (lifetime > 0 && tickets_) tickets_->Issue(ticket, pfs_key);

  const PaddingDraw padding = CreatPadding(padding_);
  const size_t front = kServerPublicSize + kTagSize + kSealedTicketSize;
  std::vector<uint8_t> hello(front + static_cast<size_t>(padding.total));
  nfs_aead.SealWith(kMaxNonce, hello.data(), server_public);
  aead.Seal(hello.data() + kServerPublicSize + kTagSize, ticket);
  SealPaddingBlock(aead, padding.total, hello.data() + front);
  if (Error err = co_await PacedWrite(*raw, hello, padding)) co_return err;

  std::array<uint8_t, kSealedLengthSize> padding_length{};
  r = co_await ReadFull(*raw, padding_length);
  if (r.err) co_return r.err;
  if (Error err = nfs_aead.Open(padding_length.data(), padding_length)) co_return err;
  std::vector<uint8_t> client_padding(OpenLength(padding_length));
  r = co_await ReadFull(*raw, client_padding);
  if (r.err) co_return r.err;
  if (client_padding.size() < kTagSize) co_return cc::kAuthFailed;
  if (Error err = nfs_aead.Open(client_padding.data(), client_padding)) co_return err;

  c->set_aead(std::move(aead));
  if (xor_mode_ == kRandom) {
    c->UseXorConn(std::make_shared<XorConn>(
        raw, Keystream(united, std::span<const uint8_t, 16>(ticket.data(), 16)),
        Keystream(united, iv), 0, 0));
  }
  c->set_united_key(std::move(united));
  co_return c;
}

Result<std::shared_ptr<ServerInstance>> NewServer(std::string_view text) {
  auto settings = ParseServerSettings(text);
  if (!settings) return settings.error();
  if (!*settings) return std::shared_ptr<ServerInstance>{};
  auto instance = std::make_shared<ServerInstance>();
  const ServerSettings& s = **settings;
  if (Error err = instance->Init(s.keys, s.xor_mode, s.seconds_from, s.seconds_to, s.padding))
    return Errorf("failed to use decryption: %w", err);
  return instance;
}

}  // namespace tarsel::transport::vless::encryption
