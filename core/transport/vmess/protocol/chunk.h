#pragma once
// The VMess body: after the request header each direction carries chunks. A chunk is its size
// (plain, masked with the SHAKE128 stream of the direction's IV, or sealed when the length is
// authenticated), the payload sealed by the body security (AES-128-GCM, ChaCha20-Poly1305,
// FNV-1a for aes-128-cfb, nothing for none) and optional random padding whose length also comes
// from the SHAKE128 stream. A chunk without payload ends the direction. aes-128-cfb encrypts
// all of it; "zero" sends the bytes as they are, without chunks.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/crypto/aead.h"
#include "common/errors/result.h"
#include "common/pool/allocator.h"
#include "transport/vmess/protocol/crypto.h"

namespace tarsel::transport::vmess::protocol {

// What both ends know of the body from the request header.
struct BodyParams {
  uint8_t security = 0;
  uint8_t option = 0;
  bool packet = false;  // UDP: one datagram per chunk
  // The request's key and IV: the authenticated length of both directions is keyed by them.
  Bytes16 request_key{};
  Bytes16 request_iv{};
};

// Whether the body security is one this build speaks ("auto" and "zero" never go on the wire).
bool KnownSecurity(uint8_t security);

// The per-direction parts shared by sealer and opener.
class ChunkCodec {
 public:
  // `key` and `iv` are this direction's; `cfb` a stream to continue for aes-128-cfb (the
  // legacy response header shares it), made from them when absent.
  ChunkCodec(const BodyParams& p, const Bytes16& key, const Bytes16& iv, bool encrypt,
             std::optional<AesCfb> cfb = std::nullopt);
  ChunkCodec(ChunkCodec&&) noexcept;
  ~ChunkCodec();

  bool chunked() const { return chunked_; }
  bool packet() const { return params_.packet; }
  size_t SizeBytes() const;
  size_t Overhead() const;
  uint16_t NextPadding();
  std::array<uint8_t, 12> NextNonce(std::array<uint8_t, 12>& base, uint16_t& counter);

 protected:
  enum class Auth { kNone, kFnv, kAead };
  enum class Size { kPlain, kMasked, kSealed };
  BodyParams params_;
  bool chunked_ = false;
  Auth auth_ = Auth::kNone;
  Size size_ = Size::kPlain;
  common::crypto::AeadPtr aead_;
  std::array<uint8_t, 12> nonce_base_{};
  uint16_t nonce_count_ = 0;
  common::crypto::AeadPtr length_aead_;
  std::array<uint8_t, 12> length_nonce_base_{};
  uint16_t length_nonce_count_ = 0;
  std::unique_ptr<Shake128> shake_;
  bool padding_ = false;
  std::optional<AesCfb> cfb_;
};

class ChunkSealer : public ChunkCodec {
 public:
  ChunkSealer(const BodyParams& p, const Bytes16& key, const Bytes16& iv,
              std::optional<AesCfb> cfb = std::nullopt)
      : ChunkCodec(p, key, iv, true, std::move(cfb)) {}

  // The largest payload of one chunk; a longer stream write becomes several chunks, a longer
  // datagram is refused.
  size_t MaxPayload() const;
  // Appends `payload` as chunks (one for a datagram); false for a datagram that is too long.
  bool Seal(std::span<const uint8_t> payload, std::vector<uint8_t>& out);
  // Appends the chunk that ends the direction (nothing without chunks).
  void SealEnd(std::vector<uint8_t>& out);

  // Sealing in place, for chunked streams: a chunk is laid out in a slot of SlotSize() bytes
  // with its payload (at most MaxPayload()) at PayloadOffset(); the size, tag and padding go
  // around it.
  size_t SlotSize() const;
  size_t PayloadOffset() const;
  // Seals the chunk at `chunk` whose n payload bytes are already in place; returns its length
  // on the wire.
  size_t SealInPlace(uint8_t* chunk, size_t n);
  // Seals `payload` (its own bytes or those in place) as one chunk at `chunk`, which has room
  // for a slot; returns its length on the wire.
  size_t SealAt(uint8_t* chunk, std::span<const uint8_t> payload);

 private:
  void SealChunk(std::span<const uint8_t> payload, std::vector<uint8_t>& out);
};

class ChunkOpener : public ChunkCodec {
 public:
  ChunkOpener(const BodyParams& p, const Bytes16& key, const Bytes16& iv,
              std::optional<AesCfb> cfb = std::nullopt)
      : ChunkCodec(p, key, iv, false, std::move(cfb)) {}

  ChunkOpener(ChunkOpener&&) noexcept;
  ~ChunkOpener();

  // Bytes from the stream, in order.
  void Feed(std::span<const uint8_t> bytes);
  // Bytes fed but not yet taken.
  size_t Buffered() const { return end_ - pos_; }
  // Receiving straight into the buffer: Room() is free space at its end, with room for the
  // whole chunk in progress; Commit(n) takes its first n bytes as the next bytes of the stream.
  // Both keep what was fed; they (like Feed) move it, so what Next gave is invalid after them.
  std::span<uint8_t> Room();
  void Commit(size_t n);
  // Makes the buffer at least `cap` bytes (a bulk transfer reads more at once).
  void Reserve(size_t cap);
  size_t Capacity() const { return block_.cap; }

  enum class Kind { kMore, kData, kEnd };
  struct Step {
    Kind kind = Kind::kMore;
    // The payload of one chunk (without chunks: whatever was fed), opened in place in the
    // buffer; valid until the next Feed, Room or Commit.
    std::span<const uint8_t> data;
    Error err;
  };
  Step Next();

 private:
  // Moves the bytes not yet taken to the front of a buffer of `cap` bytes (a new one when the
  // size changes).
  void Rebase(size_t cap);

  // in_[pos_, end_) has been fed and not yet taken.
  common::pool::Slice block_;
  uint8_t* in_ = nullptr;
  size_t end_ = 0;
  size_t pos_ = 0;
  std::optional<size_t> chunk_size_;
  size_t pad_ = 0;
  bool ended_ = false;
};

}  // namespace tarsel::transport::vmess::protocol
