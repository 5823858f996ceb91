#include "transport/vmess/protocol/chunk.h"

#include <openssl/rand.h>

#include <cstring>
#include <utility>

#include "transport/vmess/protocol/header.h"

namespace tarsel::transport::vmess::protocol {

namespace {

constexpr size_t kFnvSize = 4;
constexpr size_t kMaxPadding = 64;
// Chunks of a stream stay below 16 KiB, the size the peers read in one go.
constexpr size_t kStreamChunk = 16384;
// The opener's first buffer (a pooled block) and the least free room a receive gets into it.
constexpr size_t kReceiveBlock = 65536;
constexpr size_t kMinRoom = 16384;

const Error kErrChunkAuth = Error::New("vmess: chunk authentication failed");
const Error kErrChunkSize = Error::New("vmess: invalid chunk size");

uint16_t GetBE16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

void PutBE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

}  // namespace

bool KnownSecurity(uint8_t security) {
  return security == kSecurityAes128Cfb || security == kSecurityAes128Gcm ||
         security == kSecurityChacha20Poly1305 || security == kSecurityNone;
}

ChunkCodec::ChunkCodec(const BodyParams& p, const Bytes16& key, const Bytes16& iv, bool encrypt,
                       std::optional<AesCfb> cfb)
    : params_(p) {
  const bool masking = p.option & kOptionChunkMasking;
  switch (p.security) {
    case kSecurityAes128Gcm:
    case kSecurityChacha20Poly1305:
      chunked_ = true;
      auth_ = Auth::kAead;
      if (p.security == kSecurityAes128Gcm) {
        aead_ = std::move(*common::crypto::NewAesGcm(key));
      } else {
        aead_ = std::move(*common::crypto::NewChacha20Poly1305(ChachaKey(key)));
      }
      std::memcpy(nonce_base_.data(), iv.data(), nonce_base_.size());
      if (p.option & kOptionAuthenticatedLength) {
        size_ = Size::kSealed;
        const Bytes16 length_key = Kdf16(p.request_key, {"auth_len"});
        if (p.security == kSecurityAes128Gcm) {
          length_aead_ = std::move(*common::crypto::NewOpenSslAesGcm(length_key));
        } else {
          length_aead_ = std::move(*common::crypto::NewChacha20Poly1305(ChachaKey(length_key)));
        }
        std::memcpy(length_nonce_base_.data(), p.request_iv.data(), length_nonce_base_.size());
      }
      break;
    case kSecurityAes128Cfb:
      chunked_ = p.option & kOptionChunkStream;
      auth_ = Auth::kFnv;
      cfb_ = cfb ? std::move(cfb) : std::optional<AesCfb>(std::in_place, key, iv, encrypt);
      break;
    default:  // none
      chunked_ = p.option & kOptionChunkStream;
      break;
  }
  if (masking || (p.option & kOptionGlobalPadding)) shake_ = std::make_unique<Shake128>(iv);
  if (masking && size_ == Size::kPlain) size_ = Size::kMasked;
  // A plain "none" stream has no padding; its datagrams and every other security may have it.
  padding_ =
      masking && (p.option & kOptionGlobalPadding) && !(p.security == kSecurityNone && !p.packet);
}

ChunkCodec::ChunkCodec(ChunkCodec&&) noexcept = default;
ChunkCodec::~ChunkCodec() = default;

size_t ChunkCodec::SizeBytes() const {
  return size_ == Size::kSealed ? 2 + length_aead_->Overhead() : 2;
}

size_t ChunkCodec::Overhead() const {
  switch (auth_) {
    case Auth::kAead:
      return aead_->Overhead();
    case Auth::kFnv:
      return kFnvSize;
    default:
      return 0;
  }
}

uint16_t ChunkCodec::NextPadding() {
  return padding_ ? static_cast<uint16_t>(shake_->Next16() % kMaxPadding) : 0;
}

std::array<uint8_t, 12> ChunkCodec::NextNonce(std::array<uint8_t, 12>& base, uint16_t& counter) {
  PutBE16(base.data(), counter++);
  return base;
}

size_t ChunkSealer::MaxPayload() const {
  if (!chunked_) return params_.packet ? 65535 : kStreamChunk;
  const size_t limit = params_.packet ? 65535 : kStreamChunk;
  return limit - SizeBytes() - Overhead() - kMaxPadding;
}

size_t ChunkSealer::SlotSize() const {
  return SizeBytes() + MaxPayload() + Overhead() + kMaxPadding;
}

size_t ChunkSealer::PayloadOffset() const {
  return SizeBytes() + (auth_ == Auth::kFnv ? kFnvSize : 0);
}

size_t ChunkSealer::SealInPlace(uint8_t* chunk, size_t n) {
  return SealAt(chunk, std::span<const uint8_t>(chunk + PayloadOffset(), n));
}

size_t ChunkSealer::SealAt(uint8_t* chunk, std::span<const uint8_t> payload) {
  const uint16_t padding = NextPadding();
  const size_t sealed = payload.size() + Overhead();
  const uint16_t size_value = static_cast<uint16_t>(sealed + padding);
  uint8_t* p = chunk;
  switch (size_) {
    case Size::kPlain:
      PutBE16(p, size_value);
      break;
    case Size::kMasked:
      PutBE16(p, size_value ^ shake_->Next16());
      break;
    case Size::kSealed: {
      uint8_t length[2];
      PutBE16(length, static_cast<uint16_t>(size_value - Overhead()));
      length_aead_->Seal(p, NextNonce(length_nonce_base_, length_nonce_count_), length);
      break;
    }
  }
  p += SizeBytes();
  // The payload may already lie where it goes (in place): AEAD seals over it, the others
  // leave it or move it there.
  switch (auth_) {
    case Auth::kAead:
      aead_->Seal(p, NextNonce(nonce_base_, nonce_count_), payload);
      break;
    case Auth::kFnv: {
      const uint32_t sum = Fnv1a32(payload);
      if (!payload.empty() && payload.data() != p + kFnvSize)
        std::memmove(p + kFnvSize, payload.data(), payload.size());
      for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(sum >> (24 - 8 * i));
      break;
    }
    case Auth::kNone:
      if (!payload.empty() && payload.data() != p) std::memmove(p, payload.data(), payload.size());
      break;
  }
  if (padding > 0) RAND_bytes(p + sealed, padding);
  const size_t length = SizeBytes() + sealed + padding;
  if (cfb_) cfb_->Apply(chunk, length);
  return length;
}

void ChunkSealer::SealChunk(std::span<const uint8_t> payload, std::vector<uint8_t>& out) {
  const size_t start = out.size();
  out.resize(start + SizeBytes() + payload.size() + Overhead() + kMaxPadding);
  out.resize(start + SealAt(out.data() + start, payload));
}

bool ChunkSealer::Seal(std::span<const uint8_t> payload, std::vector<uint8_t>& out) {
  if (params_.packet && payload.size() > MaxPayload()) return false;
  if (!chunked_) {
    const size_t start = out.size();
    out.insert(out.end(), payload.begin(), payload.end());
    if (cfb_) cfb_->Apply(out.data() + start, out.size() - start);
  } else if (params_.packet) {
    SealChunk(payload, out);
  } else {
    while (!payload.empty()) {
      const size_t n = std::min(payload.size(), MaxPayload());
      SealChunk(payload.first(n), out);
      payload = payload.subspan(n);
    }
  }
  return true;
}

void ChunkSealer::SealEnd(std::vector<uint8_t>& out) {
  if (!chunked_) return;
  SealChunk({}, out);
}

ChunkOpener::ChunkOpener(ChunkOpener&& o) noexcept
    : ChunkCodec(std::move(o)),
      block_(std::exchange(o.block_, {})),
      in_(std::exchange(o.in_, nullptr)),
      end_(std::exchange(o.end_, 0)),
      pos_(std::exchange(o.pos_, 0)),
      chunk_size_(o.chunk_size_),
      pad_(o.pad_),
      ended_(o.ended_) {}

ChunkOpener::~ChunkOpener() {
  if (!block_.empty()) (void)common::pool::Put(block_);
}

void ChunkOpener::Rebase(size_t cap) {
  const size_t held = Buffered();
  if (cap != block_.cap) {
    common::pool::Slice bigger = common::pool::Get(static_cast<int64_t>(cap));
    bigger.len = bigger.cap;
    if (held > 0) std::memcpy(bigger.data, in_ + pos_, held);
    if (!block_.empty()) (void)common::pool::Put(block_);
    block_ = bigger;
    in_ = block_.data;
  } else if (pos_ > 0 && held > 0) {
    std::memmove(in_, in_ + pos_, held);
  }
  pos_ = 0;
  end_ = held;
}

void ChunkOpener::Reserve(size_t cap) {
  if (cap > block_.cap) Rebase(cap);
}

std::span<uint8_t> ChunkOpener::Room() {
  if (block_.empty()) Rebase(kReceiveBlock);
  if (pos_ == end_) pos_ = end_ = 0;
  // The chunk in progress is read whole into the buffer before it is opened.
  const size_t whole = std::max(Buffered(), chunk_size_ ? *chunk_size_ : size_t{0});
  if (block_.cap - end_ < kMinRoom || block_.cap - pos_ < whole) {
    size_t cap = block_.cap;
    while (cap < whole + kMinRoom)
      cap *= 2;
    Rebase(cap);
  }
  return {in_ + end_, block_.cap - end_};
}

void ChunkOpener::Commit(size_t n) {
  if (cfb_) cfb_->Apply(in_ + end_, n);
  end_ += n;
}

void ChunkOpener::Feed(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const std::span<uint8_t> room = Room();
    const size_t n = std::min(room.size(), bytes.size());
    std::memcpy(room.data(), bytes.data(), n);
    Commit(n);
    bytes = bytes.subspan(n);
  }
}

ChunkOpener::Step ChunkOpener::Next() {
  if (ended_) return {Kind::kEnd, {}, {}};
  if (!chunked_) {
    if (Buffered() == 0) return {};
    std::span<const uint8_t> all(in_ + pos_, Buffered());
    pos_ = end_;
    return {Kind::kData, all, {}};
  }
  if (!chunk_size_) {
    if (Buffered() < SizeBytes()) return {};
    const uint8_t* p = in_ + pos_;
    pad_ = NextPadding();
    size_t value = 0;
    switch (size_) {
      case Size::kPlain:
        value = GetBE16(p);
        break;
      case Size::kMasked:
        value = GetBE16(p) ^ shake_->Next16();
        break;
      case Size::kSealed: {
        uint8_t length[2];
        if (length_aead_->Open(length, NextNonce(length_nonce_base_, length_nonce_count_),
                               std::span(p, SizeBytes())))
          return {Kind::kMore, {}, kErrChunkAuth};
        value = size_t{GetBE16(length)} + Overhead();
        break;
      }
    }
    pos_ += SizeBytes();
    if (value == Overhead() + pad_) {
      ended_ = true;
      return {Kind::kEnd, {}, {}};
    }
    if (value < Overhead() + pad_) return {Kind::kMore, {}, kErrChunkSize};
    chunk_size_ = value;
  }
  if (Buffered() < *chunk_size_) return {};
  uint8_t* p = in_ + pos_;
  const size_t sealed = *chunk_size_ - pad_;
  pos_ += *chunk_size_;
  chunk_size_.reset();
  switch (auth_) {
    case Auth::kAead: {
      if (aead_->Open(p, NextNonce(nonce_base_, nonce_count_), std::span(p, sealed)))
        return {Kind::kMore, {}, kErrChunkAuth};
      return {Kind::kData, std::span<const uint8_t>(p, sealed - Overhead()), {}};
    }
    case Auth::kFnv: {
      const std::span<const uint8_t> data(p + kFnvSize, sealed - kFnvSize);
      const uint32_t sum = Fnv1a32(data);
      const uint32_t got = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
      if (sum != got) return {Kind::kMore, {}, kErrChunkAuth};
      return {Kind::kData, data, {}};
    }
    default:
      return {Kind::kData, std::span<const uint8_t>(p, sealed), {}};
  }
}

}  // namespace tarsel::transport::vmess::protocol
