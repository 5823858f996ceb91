#include "transport/mieru/segment.h"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>

#include "transport/mieru/low_entropy.h"

namespace tarsel::transport::mieru {

namespace crypto = common::crypto;

const Error kNoKeyOpens = Error::New("no user key opens the segment");

namespace {

// Paddings of a pattern that sets no cap.
constexpr int kDefaultMaxPadding = 255;

uint32_t Uniform(uint32_t below) {
  return below == 0 ? 0 : randombytes_uniform(below);
}

crypto::AeadPtr NewAead(const Key& key) {
  return std::move(*crypto::NewXChacha20Poly1305(key));
}

ProtocolType LowEntropyOf(ProtocolType data) {
  return data == ProtocolType::kDataClientToServer ? ProtocolType::kLowEntropyDataClientToServer
                                                   : ProtocolType::kLowEntropyDataServerToClient;
}

}  // namespace

size_t MaxFragment(const SenderShape& shape) {
  return shape.pattern.low_entropy.mode == 1 ? kMaxFragmentLowEntropyMode1 : kMaxFragment;
}

size_t MaxDatagramFragment(const SenderShape& shape) {
  const size_t room =
      kMaxDatagram - kNonceSize - kSealedMetadataSize - kTagSize - kDatagramPaddingRoom;
  const int mode = shape.pattern.low_entropy.mode;
  if (mode == 0) return room;
  // Each 8 encoded bytes carry 3 + mode source bytes.
  return room / 8 * static_cast<size_t>(3 + mode);
}

void IncrementNonce(Nonce& n) {
  for (size_t i = n.size(); i-- > 0;) {
    if (++n[i] != 0) break;
  }
}

Nonce FreshNonce(const TrafficPattern& pattern, std::string_view username) {
  Nonce n;
  randombytes_buf(n.data(), n.size());
  const auto& rule = pattern.nonce;
  const auto type = static_cast<NonceType>(rule.type);
  if (type == NonceType::kFixed) {
    const auto prefixes = FixedNoncePrefixes(pattern);
    if (!prefixes.empty()) {
      const auto& prefix = prefixes[Uniform(static_cast<uint32_t>(prefixes.size()))];
      std::copy(prefix.begin(), prefix.end(), n.begin());
    }
  } else if (type == NonceType::kPrintable || type == NonceType::kPrintableSubset) {
    static constexpr char kSubset[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const auto len = static_cast<size_t>(
        rule.min_len +
        static_cast<int32_t>(Uniform(static_cast<uint32_t>(rule.max_len - rule.min_len + 1))));
    for (size_t i = 0; i < len; ++i) {
      n[i] = type == NonceType::kPrintable
                 ? static_cast<uint8_t>(0x20 + Uniform(0x7f - 0x20))
                 : static_cast<uint8_t>(kSubset[Uniform(sizeof(kSubset) - 1)]);
    }
  }
  StampUserHint(username, n);
  return n;
}

SegmentSealer::SegmentSealer(const Key& key, Nonce first_nonce, SenderShape shape)
    : aead_(NewAead(key)), nonce_(first_nonce), shape_(std::move(shape)) {}

std::vector<uint8_t> SegmentSealer::Seal(Metadata m, std::span<const uint8_t> payload) {
  std::vector<uint8_t> out;
  SealInto(m, payload, out);
  return out;
}

void SegmentSealer::SealInto(Metadata m, std::span<const uint8_t> payload,
                             std::vector<uint8_t>& out) {
  const auto& padding = shape_.pattern.padding;
  const int max_middle =
      padding.has_max_middle ? padding.max_middle_padding_len : kDefaultMaxPadding;
  const int max_end = padding.has_max_end ? padding.max_end_padding_len : kDefaultMaxPadding;
  const uint8_t mode = static_cast<uint8_t>(shape_.pattern.low_entropy.mode);
  if (IsDataType(m.type) && mode != 0) m.type = LowEntropyOf(m.type);
  m.timestamp_minutes = TimestampMinutes(UnixNow());
  m.suffix_length = static_cast<uint8_t>(random_.Uniform(static_cast<uint32_t>(max_end + 1)));
  m.prefix_length = 0;
  if (!IsSessionType(m.type))
    m.prefix_length = static_cast<uint8_t>(random_.Uniform(static_cast<uint32_t>(max_middle + 1)));
  m.payload_length = static_cast<uint16_t>(payload.size());
  if (IsLowEntropyType(m.type)) {
    m.low_entropy = {.mode = mode,
                     .half_mask = RandomHalfMask(mode),
                     .extracted_length = static_cast<uint16_t>(payload.size()),
                     .rotation = static_cast<uint8_t>(shape_.pattern.low_entropy.mask_rotation)};
    m.payload_length = static_cast<uint16_t>(LowEntropyEncodedLength(mode, payload.size()));
  }
  if (limit_ != 0) {
    // A datagram: the paddings give way, the suffix first.
    const size_t fixed = (nonce_sent_ ? 0 : kNonceSize) + kSealedMetadataSize + m.payload_length +
                         (m.payload_length ? kTagSize : 0);
    size_t room = limit_ > fixed ? limit_ - fixed : 0;
    m.prefix_length = static_cast<uint8_t>(std::min<size_t>(m.prefix_length, room));
    room -= m.prefix_length;
    m.suffix_length = static_cast<uint8_t>(std::min<size_t>(m.suffix_length, room));
  }

  const size_t at = out.size();
  out.resize(at + (nonce_sent_ ? 0 : kNonceSize) + kSealedMetadataSize + BodySize(m));
  uint8_t* p = out.data() + at;
  if (!nonce_sent_) {
    p = std::copy(nonce_.begin(), nonce_.end(), p);
    nonce_sent_ = true;
  }
  const auto plain = EncodeMetadata(m);
  aead_->Seal(p, nonce_, plain);
  IncrementNonce(nonce_);
  p += kSealedMetadataSize;
  random_.Fill(p, m.prefix_length);
  p += m.prefix_length;
  if (!payload.empty()) {
    if (IsLowEntropyType(m.type)) {
      // Only the body is encoded: the tag goes behind it as sealed.
      std::vector<uint8_t> sealed(payload.size() + kTagSize);
      aead_->Seal(sealed.data(), nonce_, payload);
      const auto encoded = LowEntropyEncode(std::span(sealed).first(payload.size()), m.low_entropy,
                                            shape_.padding_bit);
      p = std::copy(encoded.begin(), encoded.end(), p);
      p = std::copy(sealed.end() - kTagSize, sealed.end(), p);
    } else {
      aead_->Seal(p, nonce_, payload);
      p += payload.size() + kTagSize;
    }
    IncrementNonce(nonce_);
  }
  random_.Fill(p, m.suffix_length);
}

std::vector<uint8_t> SegmentSealer::SealDatagram(Metadata m, std::span<const uint8_t> payload,
                                                 std::string_view username) {
  // The nonce rule shapes the first datagram, and every one when the pattern says so; the
  // others get plain random nonces (with the hint).
  TrafficPattern plain;
  const bool shaped = !datagram_sent_ || shape_.pattern.nonce.apply_to_all_udp_packet;
  nonce_ = FreshNonce(shaped ? shape_.pattern : plain, username);
  datagram_sent_ = true;
  nonce_sent_ = false;
  limit_ = kMaxDatagram;
  std::vector<uint8_t> out;
  SealInto(m, payload, out);
  limit_ = 0;
  return out;
}

Error CheckMetadata(const Metadata& m, Role receiver, int64_t now_seconds) {
  const Role sender = receiver == Role::kServer ? Role::kClient : Role::kServer;
  if (!SentBy(m.type, sender))
    return Errorf("protocol type %d is not sent to a %s", static_cast<int>(m.type),
                  receiver == Role::kServer ? "server" : "client");
  const int64_t skew = static_cast<int64_t>(m.timestamp_minutes) - now_seconds / 60;
  if (std::llabs(skew) > kMaxTimestampSkewMinutes)
    return Errorf("segment timestamp is %d minutes off", static_cast<int>(skew));
  if (IsAckType(m.type) && m.payload_length != 0)
    return Error::New("acknowledgement with a payload");
  if (IsLowEntropyType(m.type) && m.payload_length == 0 && m.low_entropy.extracted_length != 0)
    return Error::New("low-entropy lengths disagree");
  return {};
}

size_t BodySize(const Metadata& m) {
  return size_t{m.prefix_length} + m.payload_length + (m.payload_length ? kTagSize : 0) +
         m.suffix_length;
}

SegmentOpener::SegmentOpener(Role receiver, CandidateKeys candidates)
    : receiver_(receiver), candidates_(std::move(candidates)) {}

SegmentOpener::Step SegmentOpener::Next(std::span<const uint8_t> buffered, int64_t now_seconds) {
  Step step;
  if (!pending_) {
    const size_t header = (aead_ && !nonce_each_ ? 0 : kNonceSize) + kSealedMetadataSize;
    if (buffered.size() < header) {
      step.need = header;
      return step;
    }
    std::array<uint8_t, kMetadataSize> plain;
    if (!aead_) {
      // The first segment: its nonce comes in front, and the key is the first one that opens it.
      std::copy_n(buffered.begin(), kNonceSize, first_nonce_.begin());
      const auto sealed = buffered.subspan(kNonceSize, kSealedMetadataSize);
      for (const CandidateKey& c : candidates_(first_nonce_)) {
        auto aead = NewAead(c.key);
        if (aead->Open(plain.data(), first_nonce_, sealed)) continue;
        aead_ = std::move(aead);
        key_ = c.key;
        user_ = c.user;
        break;
      }
      if (!aead_) {
        step.err = kNoKeyOpens;
        return step;
      }
      nonce_ = first_nonce_;
    } else {
      if (nonce_each_) std::copy_n(buffered.begin(), kNonceSize, nonce_.begin());
      const size_t at = nonce_each_ ? kNonceSize : 0;
      if (Error err =
              aead_->Open(plain.data(), nonce_, buffered.subspan(at, kSealedMetadataSize))) {
        step.err = err;
        return step;
      }
    }
    IncrementNonce(nonce_);
    auto m = DecodeMetadata(plain);
    if (!m) {
      step.err = m.error();
      return step;
    }
    if (Error err = CheckMetadata(*m, receiver_, now_seconds)) {
      step.err = err;
      return step;
    }
    pending_ = *m;
    pending_header_ = header;
  }
  const Metadata& m = *pending_;
  const size_t total = pending_header_ + BodySize(m);
  if (buffered.size() < total) {
    step.need = total;
    return step;
  }
  const size_t at = pending_header_ + m.prefix_length;
  Segment segment{m, {}};
  if (m.payload_length) {
    // Body and tag lie together in the buffer and open from there; a low-entropy body is
    // decoded first and gets its tag put behind it.
    std::span<const uint8_t> sealed = buffered.subspan(at, m.payload_length + kTagSize);
    std::vector<uint8_t> decoded;
    if (IsLowEntropyType(m.type)) {
      auto d = LowEntropyDecode(sealed.first(m.payload_length), m.low_entropy);
      if (!d) {
        step.err = d.error();
        return step;
      }
      decoded = std::move(*d);
      decoded.insert(decoded.end(), sealed.end() - kTagSize, sealed.end());
      sealed = decoded;
    }
    segment.payload.resize(sealed.size() - kTagSize);
    if (Error err = aead_->Open(segment.payload.data(), nonce_, sealed)) {
      step.err = err;
      return step;
    }
    IncrementNonce(nonce_);
  }
  pending_.reset();
  step.consumed = total;
  step.segment = std::move(segment);
  return step;
}

}  // namespace tarsel::transport::mieru

namespace tarsel::transport::mieru {

Result<Segment> SegmentOpener::OpenDatagram(std::span<const uint8_t> datagram,
                                            int64_t now_seconds) {
  nonce_each_ = true;
  pending_.reset();
  Step step = Next(datagram, now_seconds);
  pending_.reset();
  if (step.err) return step.err;
  if (!step.segment) return Error::New("mieru datagram is shorter than its segment");
  if (step.consumed != datagram.size())
    return Error::New("mieru datagram has bytes after its segment");
  return std::move(*step.segment);
}

}  // namespace tarsel::transport::mieru
