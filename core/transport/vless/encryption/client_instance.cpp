#include "transport/vless/encryption/client_instance.h"

#include <array>
#include <mutex>

#include "common/crypto/mlkem768.h"
#include "transport/vless/encryption/errors.h"
#include "transport/vless/encryption/handshake_sizes.h"
#include "transport/vless/encryption/read_full.h"
#include "transport/vless/encryption/settings.h"

namespace tarsel::transport::vless::encryption {
namespace conn = common::net::conn;
namespace cc = common::crypto;

namespace {

void SealLength(CounterAead& aead, size_t value, uint8_t* out) {
  const uint8_t be[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  aead.Seal(out, be);
}

}  // namespace

bool CpuHasFastAes() {
#if defined(__x86_64__)
  return __builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul") &&
         __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
#else
  return false;
#endif
}

Error ClientInstance::Init(const std::vector<std::vector<uint8_t>>& keys, int xor_mode,
                           bool zero_rtt, std::string_view padding) {
  if (Error err = LoadKeys(keys, &ParseClientKey, kEmptyNfsPKeysBytes, xor_mode, padding))
    return err;
  zero_rtt_ = zero_rtt;
  use_aes_ = CpuHasFastAes();
  return {};
}

bool ClientInstance::HasTicket() const {
  std::shared_lock lock(mu_);
  return Clock::now() < expire_;
}

void ClientInstance::DropTicket(std::span<const uint8_t> united_key) {
  std::unique_lock lock(mu_);
  if (!pfs_key_.empty() && united_key.size() >= pfs_key_.size() &&
      std::equal(pfs_key_.begin(), pfs_key_.end(), united_key.begin()))
    expire_ = Clock::now();
}

conn::Task<Result<std::shared_ptr<CommonConn>>> ClientInstance::Handshake(conn::ConnPtr raw) {
  if (keys_.empty()) co_return kUninitialized;
  auto c = std::make_shared<CommonConn>(raw, use_aes_);
  const PaddingDraw padding = CreatPadding(padding_);

  std::array<uint8_t, 16> iv{};
  if (Error err = RandomBytes(iv)) co_return err;
  std::vector<uint8_t> relays(relays_length_);
  auto nfs_key = WriteRelays(keys_, iv, xor_mode_, relays);
  if (!nfs_key) co_return nfs_key.error();
  CounterAead nfs_aead(iv, *nfs_key, use_aes_);

  // The hello starts with the IV and the relays either way.
  std::vector<uint8_t> hello(iv.begin(), iv.end());
  hello.insert(hello.end(), relays.begin(), relays.end());

  if (zero_rtt_) {
    std::shared_lock lock(mu_);
    if (Clock::now() < expire_) {
      std::vector<uint8_t> united = pfs_key_;
      united.insert(united.end(), nfs_key->begin(), nfs_key->end());
      const size_t at = hello.size();
      hello.resize(at + kSealedLengthSize + kSealedTicketSize);
      SealLength(nfs_aead, kSealedTicketSize, hello.data() + at);
      uint8_t* sealed_ticket = hello.data() + at + kSealedLengthSize;
      nfs_aead.Seal(sealed_ticket, ticket_);
      c->set_aead(CounterAead({sealed_ticket, kSealedTicketSize}, united, use_aes_));
      c->set_united_key(std::move(united));
      c->set_ticket_owner(shared_from_this());
      lock.unlock();
      if (xor_mode_ == kRandom) {
        c->UseXorConn(std::make_shared<XorConn>(raw, Keystream(c->united_key(), iv), std::nullopt,
                                                hello.size(), 16));
      }
      c->set_pre_write(std::move(hello));
      co_return c;
    }
  }

  // 1-RTT: a fresh hybrid exchange, answered by the server's hello with a ticket.
  const cc::MlKem768KeyPair kem = cc::MlKem768GenerateKey();
  const X25519KeyPair ecdh = X25519Generate();
  std::vector<uint8_t> client_public = kem.encapsulation_key;
  client_public.insert(client_public.end(), ecdh.public_key.begin(), ecdh.public_key.end());

  const size_t base = hello.size();
  const size_t front = base + kSealedLengthSize + kClientPublicSize + kTagSize;
  hello.resize(front + static_cast<size_t>(padding.total));
  SealLength(nfs_aead, kClientPublicSize + kTagSize, hello.data() + base);
  nfs_aead.Seal(hello.data() + base + kSealedLengthSize, client_public);
  SealPaddingBlock(nfs_aead, padding.total, hello.data() + front);
  if (Error err = co_await PacedWrite(*raw, hello, padding)) co_return err;

  std::array<uint8_t, kServerPublicSize + kTagSize> server_hello{};
  conn::IoResult r = co_await ReadFull(*raw, server_hello);
  if (r.err) co_return r.err;
  if (Error err = nfs_aead.OpenWith(kMaxNonce, server_hello.data(), server_hello)) co_return err;
  const std::span<const uint8_t> server_public(server_hello.data(), kServerPublicSize);
  auto kem_secret = cc::MlKem768Decapsulate(kem.decapsulation_key,
                                            server_public.first(cc::kMlKem768CiphertextSize));
  if (!kem_secret) co_return kem_secret.error();
  auto ecdh_secret =
      X25519Exchange(ecdh.secret, server_public.subspan(cc::kMlKem768CiphertextSize));
  if (!ecdh_secret) co_return ecdh_secret.error();
  std::vector<uint8_t> pfs_key = std::move(*kem_secret);
  pfs_key.insert(pfs_key.end(), ecdh_secret->begin(), ecdh_secret->end());
  std::vector<uint8_t> united = pfs_key;
  united.insert(united.end(), nfs_key->begin(), nfs_key->end());
  c->set_aead(CounterAead(client_public, united, use_aes_));
  CounterAead peer_aead(server_public, united, use_aes_);

  std::array<uint8_t, kSealedTicketSize> ticket{};
  r = co_await ReadFull(*raw, ticket);
  if (r.err) co_return r.err;
  if (Error err = peer_aead.Open(ticket.data(), ticket)) co_return err;
  const std::span<const uint8_t> ticket_plain(ticket.data(), 16);
  const unsigned lifetime = (unsigned{ticket[0]} << 8) | ticket[1];
  if (zero_rtt_ && lifetime != 0) {
    std::unique_lock lock(mu_);
    expire_ = Clock::now() + std::chrono::seconds(lifetime);
    pfs_key_ = pfs_key;
    ticket_.assign(ticket_plain.begin(), ticket_plain.end());
  }

  std::array<uint8_t, kSealedLengthSize> padding_length{};
  r = co_await ReadFull(*raw, padding_length);
  if (r.err) co_return r.err;
  if (Error err = peer_aead.Open(padding_length.data(), padding_length)) co_return err;
  const size_t rest = (size_t{padding_length[0]} << 8) | padding_length[1];
  c->set_peer_padding(rest);
  c->set_peer_aead(std::move(peer_aead));
  c->set_united_key(united);
  if (xor_mode_ == kRandom) {
    c->UseXorConn(std::make_shared<XorConn>(raw, Keystream(united, iv),
                                            Keystream(united, ticket_plain.first<16>()), 0, rest));
  }
  co_return c;
}

Result<std::shared_ptr<ClientInstance>> NewClient(std::string_view text) {
  auto settings = ParseClientSettings(text);
  if (!settings) return settings.error();
  if (!*settings) return std::shared_ptr<ClientInstance>{};
  auto instance = std::make_shared<ClientInstance>();
  const ClientSettings& s = **settings;
  if (Error err = instance->Init(s.keys, s.xor_mode, s.zero_rtt, s.padding))
    return Errorf("failed to use encryption: %w", err);
  return instance;
}

}  // namespace tarsel::transport::vless::encryption
