#pragma once
// Segments: what travels on an underlay.
//   nonce (first segment of a TCP direction, every UDP datagram, one segment a datagram) | sealed
//   metadata (32 + 16) | prefix padding | payload body + tag (16), when there is a payload | suffix
//   padding
// Every seal uses the current nonce and then counts it up by one (24-byte big-endian counter):
// the metadata takes one, the payload the next. Paddings are random and unsealed; session
// segments have no prefix. Types 10 and 11 carry the payload's ciphertext in the low-entropy
// encoding; its tag follows unencoded.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/crypto/aead.h"
#include "common/errors/result.h"
#include "transport/mieru/keys.h"
#include "transport/mieru/metadata.h"
#include "transport/mieru/random_pool.h"
#include "transport/mieru/traffic_pattern.h"

namespace tarsel::transport::mieru {

inline constexpr size_t kNonceSize = 24;
inline constexpr size_t kTagSize = 16;
inline constexpr size_t kSealedMetadataSize = kMetadataSize + kTagSize;
// The largest payload of one data segment.
inline constexpr size_t kMaxFragment = 32768;
// Mode 1 doubles the body: 32,764 is the largest multiple of 4 whose encoding fits 16 bits.
inline constexpr size_t kMaxFragmentLowEntropyMode1 = 32764;
// A metadata timestamp further than this from the receiver's clock is refused: the four minutes
// of allowed skew plus the minute lost to whole-minute timestamps.
inline constexpr int64_t kMaxTimestampSkewMinutes = 5;

using Nonce = std::array<uint8_t, kNonceSize>;

struct Segment {
  Metadata metadata;
  std::vector<uint8_t> payload;  // decoded and opened
};

// What a sender's traffic pattern asks of its segments.
struct SenderShape {
  TrafficPattern pattern;  // already checked
  // The low-entropy padding bit value, stable for one sender.
  bool padding_bit = false;
};
// The largest payload a data segment of this shape carries.
size_t MaxFragment(const SenderShape& shape);

// A UDP underlay's datagrams stay within this many bytes: a 1,500-byte path MTU less the IPv6
// and UDP headers and room for a tunnel on the way.
inline constexpr size_t kMaxDatagram = 1400;
// Bytes of a datagram that the paddings keep at least, so that short datagrams still vary.
inline constexpr size_t kDatagramPaddingRoom = 64;
// The largest payload one datagram of this shape carries: the datagram bound less the nonce,
// the sealed metadata, the payload's tag and the padding room, the low-entropy encoding's
// growth taken into account.
size_t MaxDatagramFragment(const SenderShape& shape);

// A fresh nonce: random, its first bytes rewritten by the pattern's nonce rule, the user hint
// in its last four bytes.
Nonce FreshNonce(const TrafficPattern& pattern, std::string_view username);

// Counts a nonce up by one as a 24-byte big-endian number.
void IncrementNonce(Nonce& n);

// One direction of a TCP underlay, sending: the nonce goes out with the first segment.
class SegmentSealer {
 public:
  SegmentSealer(const Key& key, Nonce first_nonce, SenderShape shape);

  // One whole segment for `m` (type, session fields, sequence, flow-control fields as the caller
  // sets them) and `payload` (at most 1,024 bytes on session types, MaxFragment on data types,
  // none on acks). Timestamp, lengths, paddings and the low-entropy fields are filled in here.
  std::vector<uint8_t> Seal(Metadata m, std::span<const uint8_t> payload);
  // The same segment added to the end of `out`, so that a writer can gather several segments in
  // one buffer it keeps.
  void SealInto(Metadata m, std::span<const uint8_t> payload, std::vector<uint8_t>& out);
  // One datagram of a UDP underlay: a fresh nonce (with `username`'s hint) in front, shaped by
  // the pattern's nonce rule on the first datagram and, with "applyToAllUDPPacket", on every
  // one; the paddings cut so that the whole stays within kMaxDatagram.
  std::vector<uint8_t> SealDatagram(Metadata m, std::span<const uint8_t> payload,
                                    std::string_view username);
  const SenderShape& shape() const { return shape_; }

 private:
  common::crypto::AeadPtr aead_;
  RandomPool random_;
  Nonce nonce_;
  bool nonce_sent_ = false;
  // Set while a datagram is sealed: the bytes it may take.
  size_t limit_ = 0;
  bool datagram_sent_ = false;
  SenderShape shape_;
};

// A key a receiver may try on the first segment, and whose it is.
struct CandidateKey {
  Key key;
  size_t user = 0;
};
// The keys to try for the first segment's nonce, most likely first.
using CandidateKeys = std::function<std::vector<CandidateKey>(std::span<const uint8_t> nonce)>;

extern const Error kNoKeyOpens;  // "no user key opens the segment"

// One direction of a TCP underlay, receiving. Bytes are given as they arrive; Next takes one
// whole segment from the front of what it is shown.
class SegmentOpener {
 public:
  SegmentOpener(Role receiver, CandidateKeys candidates);

  struct Step {
    // Bytes of `buffered` that make the next segment, when more than given (0 otherwise).
    size_t need = 0;
    size_t consumed = 0;
    std::optional<Segment> segment;
    Error err;  // the stream cannot go on
  };
  // `now_seconds` is the receiver's clock, for the timestamp check.
  Step Next(std::span<const uint8_t> buffered, int64_t now_seconds);
  // One whole datagram of a UDP underlay: its own nonce in front, nothing after the segment.
  // The first datagram that opens picks the key; later ones must open with it.
  Result<Segment> OpenDatagram(std::span<const uint8_t> datagram, int64_t now_seconds);

  // After the first segment: whose key opened it, the key, and the sender's first nonce.
  bool Keyed() const { return aead_ != nullptr; }
  size_t User() const { return user_; }
  const Key& KeyUsed() const { return key_; }
  const Nonce& FirstNonce() const { return first_nonce_; }

 private:
  Role receiver_;
  CandidateKeys candidates_;
  common::crypto::AeadPtr aead_;
  Key key_{};
  size_t user_ = 0;
  Nonce first_nonce_{};
  Nonce nonce_{};
  // The metadata of the segment whose remaining bytes have not all come yet.
  std::optional<Metadata> pending_;
  size_t pending_header_ = 0;
  // Every segment brings its own nonce (datagrams).
  bool nonce_each_ = false;
};

// The checks shared by both openers after the metadata opened: the sender's role, the
// timestamp, and lengths that fit the type.
Error CheckMetadata(const Metadata& m, Role receiver, int64_t now_seconds);
// Bytes after the sealed metadata: prefix, payload body and tag, suffix.
size_t BodySize(const Metadata& m);

}  // namespace tarsel::transport::mieru
