/*
 * Carries one proxied stream over an inner connection, as client or server, told apart by whether
 * service_ is set. The first write sends a header with the first payload sealed inside, and later
 * writes go through the chunk writer w_. The read side first takes in the peer's header and then
 * hands over to the chunk reader r_. A server must finish ReadRequest before it reads or writes,
 * since that call sets the user's key and the request salt that the response repeats. Both r_ and
 * w_ carry on with the header's AEAD, so they skip the nonces it has used.
 */
#include "transport/shadowsocks/ss2022/stream_conn.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/net/conn/copy_one_read.h"
#include "transport/shadowsocks/crypto/errors.h"
#include "transport/shadowsocks/crypto/read_full.h"
#include "transport/shadowsocks/ss2022/wire.h"

namespace tarsel::transport::shadowsocks::ss2022 {

const Error kBadHeader = Error::New("shadowsocks 2022: bad header");
const Error kBadTimestamp = Error::New("shadowsocks 2022: timestamp out of range");
const Error kReplayedSalt = Error::New("shadowsocks 2022: replayed request");
const Error kUnknownUser = Error::New("shadowsocks 2022: unknown user");

namespace {

constexpr uint8_t kTypeRequest = 0;
constexpr uint8_t kTypeResponse = 1;
// type, timestamp, length.
constexpr size_t kRequestFixed = 1 + 8 + 2;
// A request without payload carries random padding of 1 to 900 bytes, so its size says little.
constexpr size_t kMaxPadding = 900;
// The first payload rides in the header: at most one classic chunk of it.
constexpr size_t kFirstPayload = shadowaead::kPayloadSizeMask;

// High byte first: 300 becomes 1, 44. Bits above the low 16 are dropped, so a length passed here
// must fit in them.
void PutU16(std::vector<uint8_t>& out, size_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void PutU64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 7; i >= 0; --i)
    out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The caller must make sure that two bytes are there.
size_t GetU16(const uint8_t* p) {
  return (size_t{p[0]} << 8) | p[1];
}

// Seals out[from, end) in place, appending the tag.
void SealTail(std::vector<uint8_t>& out, size_t from, common::crypto::Aead& aead,
              shadowaead::Nonce& nonce) {
  // Growing the vector can move its storage, so the pointers for Seal are taken only afterwards.
  // The tag lands in the new room, and the nonce then steps on so that the next seal under this
  // key uses another one.
  out.resize(out.size() + kTagSize);
  aead.Seal(out.data() + from, nonce.Bytes(), {out.data() + from, out.size() - kTagSize - from});
  nonce.Increment();
}

}  // namespace

StreamConn::StreamConn(conn::ConnPtr inner, MethodPtr method, ServicePtr service,
                       socks5::Addr destination)
    : LayerConn(std::move(inner)),
      method_(std::move(method)),
      service_(std::move(service)),
      destination_(std::move(destination)) {}

// The null service marks the client side. The key is known at once here, while a server learns it
// from the request.
std::shared_ptr<StreamConn> StreamConn::Client(conn::ConnPtr inner, MethodPtr method,
                                               socks5::Addr destination) {
  auto c = std::make_shared<StreamConn>(std::move(inner), method, nullptr, std::move(destination));
  c->user_key_ = method->UserKey();
  return c;
}

std::shared_ptr<StreamConn> StreamConn::Server(conn::ConnPtr inner, ServicePtr service) {
  MethodPtr method = service->method_ptr();
  return std::make_shared<StreamConn>(std::move(inner), std::move(method), std::move(service),
                                      socks5::Addr{});
}

// ---- request ----

std::vector<uint8_t> StreamConn::RequestHead(std::span<const uint8_t> payload, AeadPtr& aead,
                                             Error& err) const {
  // Layout: salt, identity headers, sealed fixed part (type, time, length of the next part), then
  // sealed variable part (address, padding length, padding, payload). WriteFirst must have filled
  // salt_ before. On failure err is set and the result is empty.
  std::vector<uint8_t> out(salt_);
  auto identities = method_->StreamIdentityHeaders(salt_);
  if (!identities) {
    err = identities.error();
    return {};
  }
  out.insert(out.end(), identities->begin(), identities->end());

  size_t padding = 0;
  if (payload.empty()) {
    std::array<uint8_t, 2> r{};
    if (Error e = crypto::RandomBytes(r)) {
      err = e;
      return {};
    }
    // Gives 1 to 900: a random value of 1000 makes 1 + 100 = 101 bytes.
    padding = 1 + GetU16(r.data()) % kMaxPadding;
  }
  const auto& addr = destination_.bytes();
  // Plaintext length without the tag, which the reader adds itself. A 7-byte address with 100
  // bytes of payload and no padding gives 7 + 2 + 0 + 100 = 109.
  const size_t var_len = addr.size() + 2 + padding + payload.size();

  auto sealing = method_->SessionAead(user_key_, salt_);
  if (!sealing) {
    err = sealing.error();
    return {};
  }
  // Handed to the caller because the chunk writer goes on under the same key.
  aead = std::move(*sealing);
  shadowaead::Nonce nonce(aead->NonceSize());
  const size_t fixed_at = out.size();
  out.push_back(kTypeRequest);
  PutU64(out, static_cast<uint64_t>(method_->Now()));
  PutU16(out, var_len);
  SealTail(out, fixed_at, *aead, nonce);
  const size_t var_at = out.size();
  out.insert(out.end(), addr.begin(), addr.end());
  PutU16(out, padding);
  const size_t pad_at = out.size();
  out.resize(out.size() + padding);
  if (Error e = crypto::RandomBytes({out.data() + pad_at, padding})) {
    err = e;
    return {};
  }
  out.insert(out.end(), payload.begin(), payload.end());
  SealTail(out, var_at, *aead, nonce);
  return out;
}

// Reads and checks the request in two steps, as the fixed part tells how long the variable part
// is. On success salt_, user_key_, initial_ and r_ are set and the destination is returned.
conn::Task<Result<socks5::Addr>> StreamConn::ReadRequest() {
  const size_t k = method_->KeySize();
  const size_t identity = service_->MultiUser() ? kIdentitySize : 0;
  std::vector<uint8_t> head(k + identity + kRequestFixed + kTagSize);
  conn::IoResult r = co_await crypto::ReadFull(*inner_, head);
  if (r.err) co_return r.err;
  // Kept for ResponseHead, which sends it back to tie the response to this request.
  salt_.assign(head.begin(), head.begin() + static_cast<ptrdiff_t>(k));

  if (service_->MultiUser()) {
    auto block = method_->StreamIdentityBlock(service_->SingleKey(), salt_);
    if (!block) co_return block.error();
    KeyHash name{};
    // Decrypting a bare block proves nothing. With a wrong identity key it yields some other name,
    // which then fails the lookup below.
    block->Decrypt(std::span<const uint8_t, 16>(head.data() + k, 16), name);
    const std::vector<uint8_t>* key = service_->User(name);
    if (key == nullptr) co_return kUnknownUser;
    user_key_ = *key;
  } else {
    user_key_ = service_->SingleKey();
  }

  auto aead = method_->SessionAead(user_key_, salt_);
  if (!aead) co_return aead.error();
  shadowaead::Nonce nonce((*aead)->NonceSize());
  uint8_t* fixed = head.data() + k + identity;
  if (Error err = (*aead)->Open(fixed, nonce.Bytes(), {fixed, kRequestFixed + kTagSize}))
    co_return err;
  nonce.Increment();
  if (fixed[0] != kTypeRequest) co_return kBadHeader;
  // Works together with the salt pool: the pool forgets a salt after 60 seconds, and a replay
  // later than that is refused here for its old timestamp.
  if (!method_->TimeInWindow(ReadU64(fixed + 1))) co_return kBadTimestamp;
  // Only an authentic request may take a place in the pool.
  if (!service_->salts().Add(salt_, method_->Now())) co_return kReplayedSalt;
  // The length follows one type byte and eight timestamp bytes.
  const size_t var_len = GetU16(fixed + 9);

  std::vector<uint8_t> var(var_len + kTagSize);
  r = co_await crypto::ReadFull(*inner_, var);
  // The request has already begun, so a clean end of stream at this point is reported as an
  // unexpected one.
  if (r.err) co_return Is(r.err, conn::kEOF) ? crypto::kUnexpectedEOF : r.err;
  if (Error err = (*aead)->Open(var.data(), nonce.Bytes(), var)) co_return err;
  nonce.Increment();
  const std::span<const uint8_t> plain{var.data(), var_len};
  auto addr = socks5::SplitAddr(plain);
  if (!addr) co_return kBadHeader;
  size_t at = addr->size();
  // Each length is checked before the bytes it covers are used. With a 7-byte address, 5 bytes of
  // padding and 100 of payload, at goes from 7 to 9 to 14, which leaves 100 bytes for initial_.
  if (plain.size() < at + 2) co_return kBadHeader;
  const size_t padding = GetU16(plain.data() + at);
  at += 2;
  if (plain.size() < at + padding) co_return kBadHeader;
  at += padding;
  initial_.assign(plain.begin() + static_cast<ptrdiff_t>(at), plain.end());

  // Set only once every check has passed, since Write takes r_ as the sign that a request was
  // read. The two parts opened above used two nonces.
  r_.emplace(*inner_, std::move(*aead));
  r_->UseFullLength();
  r_->SkipNonces(2);
  co_return socks5::Addr(*addr);
}

// ---- response ----

std::vector<uint8_t> StreamConn::ResponseHead(std::span<const uint8_t> payload, AeadPtr& aead,
                                              Error& err) const {
  const size_t k = method_->KeySize();
  std::vector<uint8_t> out(k);
  if (Error e = crypto::RandomBytes(out)) {
    err = e;
    return {};
  }
  // At this point out holds just the new salt, which the session key is derived from. The
  // request's salt stays untouched in salt_.
  auto sealing = method_->SessionAead(user_key_, out);
  if (!sealing) {
    err = sealing.error();
    return {};
  }
  aead = std::move(*sealing);
  shadowaead::Nonce nonce(aead->NonceSize());
  out.push_back(kTypeResponse);
  PutU64(out, static_cast<uint64_t>(method_->Now()));
  out.insert(out.end(), salt_.begin(), salt_.end());
  // Serves as the length of the first chunk, so the payload follows without a length chunk of its
  // own.
  PutU16(out, payload.size());
  SealTail(out, k, *aead, nonce);
  const size_t payload_at = out.size();
  out.insert(out.end(), payload.begin(), payload.end());
  // An empty payload still produces a tag, so the header uses two nonces in either case.
  SealTail(out, payload_at, *aead, nonce);
  return out;
}

conn::Task<Error> StreamConn::ReadResponse() {
  const size_t k = method_->KeySize();
  // With 16-byte keys this is 16 + 1 + 8 + 16 + 2 = 43 bytes and the tag.
  std::vector<uint8_t> head(k + 1 + 8 + k + 2 + kTagSize);
  conn::IoResult r = co_await crypto::ReadFull(*inner_, head);
  if (r.err) co_return r.err;
  auto aead = method_->SessionAead(user_key_, std::span(head).first(k));
  if (!aead) co_return aead.error();
  shadowaead::Nonce nonce((*aead)->NonceSize());
  uint8_t* fixed = head.data() + k;
  if (Error err = (*aead)->Open(fixed, nonce.Bytes(), {fixed, head.size() - k})) co_return err;
  if (fixed[0] != kTypeResponse) co_return kBadHeader;
  if (!method_->TimeInWindow(ReadU64(fixed + 1))) co_return kBadTimestamp;
  // The response answers this request and no other.
  if (!std::equal(salt_.begin(), salt_.end(), fixed + 9)) co_return kBadHeader;
  const size_t first = GetU16(fixed + 9 + k);
  r_.emplace(*inner_, std::move(*aead));
  r_->UseFullLength();
  // One nonce, against two for a request: the first payload is not opened here but left to the
  // reader, which is told its length.
  r_->SkipNonces(1);
  r_->ExpectPayload(first);
  co_return Error{};
}

// ---- both sides ----

conn::Task<conn::IoResult> StreamConn::WriteFirst(std::span<const uint8_t> p) {
  // Takes only what fits in the header and returns that count, in bytes of p rather than bytes on
  // the wire. The caller has to send the rest through w_.
  const std::span<const uint8_t> first = p.first(std::min(p.size(), kFirstPayload));
  AeadPtr aead;
  Error err;
  std::vector<uint8_t> head;
  if (service_) {
    head = ResponseHead(first, aead, err);
  } else {
    // The salt is made before the header that starts with it, and stays in salt_ so that
    // ReadResponse can compare it with the one sent back.
    salt_.resize(method_->KeySize());
    err = crypto::RandomBytes(salt_);
    if (!err) head = RequestHead(first, aead, err);
  }
  if (err) co_return conn::IoResult{0, err};
  conn::IoResult r = co_await inner_->Write(head);
  if (r.err) co_return conn::IoResult{0, r.err};
  // Exists only after the header was written in full, so a set w_ means that the header is out.
  w_.emplace(*inner_, std::move(aead));
  w_->SkipNonces(2);
  co_return conn::IoResult{first.size(), {}};
}

// Sends the request without waiting for payload, which makes RequestHead add padding. Does nothing
// when a header has already gone out.
conn::Task<Error> StreamConn::SendRequest() {
  if (w_) co_return Error{};
  conn::IoResult r = co_await WriteFirst({});
  co_return r.err;
}

conn::Task<conn::IoResult> StreamConn::Write(std::span<const uint8_t> p) {
  // An empty write does not trigger the header.
  if (p.empty()) co_return conn::IoResult{};
  size_t done = 0;
  if (!w_) {
    if (service_ && !r_) co_return conn::IoResult{0, kBadHeader};  // no request read yet
    conn::IoResult r = co_await WriteFirst(p);
    if (r.err || r.n == p.size()) co_return r;
    done = r.n;
  }
  conn::IoResult r = co_await w_->Write(p.subspan(done));
  // Includes the bytes that went out in the header, even when the later write fails.
  co_return conn::IoResult{done + r.n, r.err};
}

// Payload that came inside the request is handed out first, as it precedes the chunks in the
// stream. A client has none, and its first read fetches the response header.
conn::Task<conn::IoResult> StreamConn::Read(std::span<uint8_t> p) {
  if (initial_off_ < initial_.size()) {
    const size_t n = std::min(p.size(), initial_.size() - initial_off_);
    std::memcpy(p.data(), initial_.data() + initial_off_, n);
    initial_off_ += n;
    co_return conn::IoResult{n, {}};
  }
  if (!r_) {
    if (service_) co_return conn::IoResult{0, kBadHeader};
    if (Error err = co_await ReadResponse()) co_return conn::IoResult{0, err};
  }
  co_return co_await r_->Read(p);
}

conn::Task<conn::CopyResult> StreamConn::WriteTo(conn::Conn& dst, conn::ByteCounter& moved) {
  conn::CopyResult result;
  if (initial_off_ < initial_.size()) {
    const std::span<const uint8_t> rest{initial_.data() + initial_off_,
                                        initial_.size() - initial_off_};
    // Marked as used before the write, so a failed or partial write does not offer the same bytes
    // again.
    initial_off_ = initial_.size();
    conn::IoResult w = co_await dst.Write(rest);
    result.n += static_cast<int64_t>(w.n);
    moved.Count(static_cast<int64_t>(w.n));
    if (w.err) {
      result.err = w.err;
      co_return result;
    }
  }
  if (!r_) {
    // The await stays out of ?: (g++ 12 miscompiles it there: the result was read unset).
    Error err = kBadHeader;
    if (!service_) err = co_await ReadResponse();
    if (err) {
      // A peer that closes before sending any response header counts as the normal end of the
      // copy, not as an error.
      if (!Is(err, conn::kEOF)) result.err = err;
      co_return result;
    }
  }
  conn::CopyResult rest = co_await r_->WriteTo(dst, moved);
  rest.n += result.n;
  co_return rest;
}

conn::Task<conn::CopyResult> StreamConn::ReadFrom(conn::Conn& src, conn::ByteCounter& moved) {
  conn::CopyResult result;
  // The first bytes go out inside the header; the rest through the chunk writer. An empty read
  // sends nothing, so the header waits for the next one.
  std::vector<uint8_t> first;
  // The bytes read are written through this connection, so Write sends the header and sets w_,
  // which ends the loop. The buffer holds no more than the header can take.
  while (!w_) {
    first.resize(kFirstPayload);
    if (co_await conn::CopyOneRead(*this, src, first, result, moved)) co_return result;
  }
  conn::CopyResult rest = co_await w_->ReadFrom(src, moved);
  // The total covers the part sent with the header as well.
  rest.n += result.n;
  co_return rest;
}

}  // namespace tarsel::transport::shadowsocks::ss2022
