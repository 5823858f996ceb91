#include "component/tls/server/session_tickets.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "common/crypto/aead.h"

namespace tarsel::component::tls::server {

namespace hs = handshake;

namespace {

constexpr size_t kKeyIdSize = 4;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr uint8_t kFormat = 1;
// Early-data records kept at most; beyond it early data is refused until old ones expire.
constexpr size_t kMaxEarlyRecords = 1 << 16;

Bytes RandomBytes(size_t n) {
  Bytes out(n);
  RAND_bytes(out.data(), static_cast<int>(n));
  return out;
}

Bytes EncodeState(const TicketState& s) {
  Bytes out;
  hs::WireWriter w(out);
  w.U8(kFormat);
  w.U16(s.suite);
  w.PutVector(1, s.psk);
  w.U32(static_cast<uint32_t>(static_cast<uint64_t>(s.issued_ms) >> 32));
  w.U32(static_cast<uint32_t>(s.issued_ms));
  w.U32(s.age_add);
  w.PutVector(1, Bytes(s.alpn.begin(), s.alpn.end()));
  w.U8(s.early_data ? 1 : 0);
  w.PutVector(2, s.app_data);
  return out;
}

std::optional<TicketState> DecodeState(std::span<const uint8_t> data) {
  TicketState s;
  hs::WireReader r(data);
  uint8_t format = 0, early = 0;
  uint32_t hi = 0, lo = 0;
  Bytes alpn;
  if (!r.U8(format) || format != kFormat || !r.U16(s.suite) || !r.VectorBytes(1, s.psk) ||
      !r.U32(hi) || !r.U32(lo) || !r.U32(s.age_add) || !r.VectorBytes(1, alpn) || !r.U8(early) ||
      !r.VectorBytes(2, s.app_data) || !r.Empty())
    return std::nullopt;
  s.issued_ms = static_cast<int64_t>(static_cast<uint64_t>(hi) << 32 | lo);
  s.alpn.assign(alpn.begin(), alpn.end());
  s.early_data = early != 0;
  return s;
}

uint32_t KeyIdOf(std::span<const uint8_t> ticket) {
  return static_cast<uint32_t>(ticket[0]) << 24 | ticket[1] << 16 | ticket[2] << 8 | ticket[3];
}

}  // namespace

SessionTickets::SessionTickets(std::chrono::seconds lifetime, Clock clock)
    : lifetime_(lifetime), clock_(std::move(clock)) {
  current_ = NewKey(NowMs());
}

int64_t SessionTickets::NowMs() const {
  const auto now = clock_ ? clock_() : std::chrono::system_clock::now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
}

SessionTickets::Key SessionTickets::NewKey(int64_t now_ms) {
  Key k;
  Bytes id = RandomBytes(kKeyIdSize);
  k.id = KeyIdOf(id);
  k.secret = RandomBytes(32);
  k.created_ms = now_ms;
  return k;
}

void SessionTickets::Rotate(int64_t now_ms) {
  const int64_t lifetime_ms = static_cast<int64_t>(lifetime_.count()) * 1000;
  if (now_ms - current_.created_ms < lifetime_ms) return;
  Key next = NewKey(now_ms);
  if (next.id == current_.id) next.id ^= 1;
  // A key two lifetimes old seals no ticket that is still good.
  if (now_ms - current_.created_ms < 2 * lifetime_ms)
    previous_ = std::move(current_);
  else
    previous_.reset();
  current_ = std::move(next);
}

Bytes SessionTickets::Seal(const TicketState& state) {
  std::lock_guard lock(mu_);
  Rotate(NowMs());
  Bytes plain = EncodeState(state);
  Bytes ticket(kKeyIdSize);
  ticket[0] = static_cast<uint8_t>(current_.id >> 24);
  ticket[1] = static_cast<uint8_t>(current_.id >> 16);
  ticket[2] = static_cast<uint8_t>(current_.id >> 8);
  ticket[3] = static_cast<uint8_t>(current_.id);
  const Bytes nonce = RandomBytes(kNonceSize);
  ticket.insert(ticket.end(), nonce.begin(), nonce.end());
  auto aead = common::crypto::NewOpenSslAesGcm(current_.secret);
  const size_t at = ticket.size();
  ticket.resize(at + plain.size() + kTagSize);
  (*aead)->Seal(ticket.data() + at, nonce, plain, std::span(ticket).first(kKeyIdSize));
  OPENSSL_cleanse(plain.data(), plain.size());
  return ticket;
}

std::optional<TicketState> SessionTickets::Open(std::span<const uint8_t> ticket) {
  if (ticket.size() < kKeyIdSize + kNonceSize + kTagSize) return std::nullopt;
  Bytes secret;
  const int64_t now = NowMs();
  {
    std::lock_guard lock(mu_);
    Rotate(now);
    const uint32_t id = KeyIdOf(ticket);
    if (id == current_.id)
      secret = current_.secret;
    else if (previous_ && id == previous_->id)
      secret = previous_->secret;
    else
      return std::nullopt;
  }
  auto aead = common::crypto::NewOpenSslAesGcm(secret);
  const auto sealed = ticket.subspan(kKeyIdSize + kNonceSize);
  Bytes plain(sealed.size() - kTagSize);
  if ((*aead)->Open(plain.data(), ticket.subspan(kKeyIdSize, kNonceSize), sealed,
                    ticket.first(kKeyIdSize)))
    return std::nullopt;
  auto state = DecodeState(plain);
  OPENSSL_cleanse(plain.data(), plain.size());
  if (!state) return std::nullopt;
  const int64_t age = now - state->issued_ms;
  if (age < 0 || age >= static_cast<int64_t>(lifetime_.count()) * 1000) return std::nullopt;
  return state;
}

bool SessionTickets::FirstEarlyUse(std::span<const uint8_t> ticket) {
  if (ticket.size() < kKeyIdSize + kNonceSize) return false;
  const auto nonce = ticket.subspan(kKeyIdSize, kNonceSize);
  const int64_t now = NowMs();
  std::lock_guard lock(mu_);
  // A ticket good now expires within one lifetime, and its record with it.
  const int64_t expires = now + static_cast<int64_t>(lifetime_.count()) * 1000;
  if (early_used_.size() >= kMaxEarlyRecords) {
    for (auto it = early_used_.begin(); it != early_used_.end();)
      it = it->second <= now ? early_used_.erase(it) : std::next(it);
    if (early_used_.size() >= kMaxEarlyRecords) return false;
  }
  return early_used_.emplace(Bytes(nonce.begin(), nonce.end()), expires).second;
}

}  // namespace tarsel::component::tls::server
