/*
 * Turns the Base64 text of a traffic pattern into a TrafficPattern and checks its values.
 * DecodeTrafficPattern runs ReadMessage over the decoded bytes with a callback that fills one
 * shared struct, and nested messages go back through ReadMessage by way of ReadSub. Decoding
 * rejects only broken Base64 or protobuf structure, so numbers out of range pass it; callers run
 * ValidateTrafficPattern next, before they use the values. FixedNoncePrefixes then turns the
 * checked hex strings into bytes.
 */
#include "transport/mieru/traffic_pattern.h"

#include <optional>
#include <span>

#include "common/convert/base64.h"
#include "transport/mieru/low_entropy.h"

namespace tarsel::transport::mieru {

namespace {

// A protobuf reader over one message's bytes.
class ProtoReader {
 public:
  explicit ProtoReader(std::span<const uint8_t> b) : b_(b) {}
  bool done() const { return at_ == b_.size(); }

  // Seven bits per byte, lowest group first, with the top bit meaning that more follow: c8 01
  // gives 0x48 + (1 << 7) = 200. Yields none when the input ends inside a number or the tenth byte
  // still asks for more.
  std::optional<uint64_t> Varint() {
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (at_ == b_.size()) return std::nullopt;
      const uint8_t byte = b_[at_++];
      v |= uint64_t{byte & 0x7fu} << shift;
      if (!(byte & 0x80)) return v;
    }
    return std::nullopt;
  }
  std::optional<std::span<const uint8_t>> Bytes() {
    auto n = Varint();
    // Compares with what is left rather than adding to `at_`, so a huge length cannot overflow.
    // `at_` never passes the end, which keeps the subtraction from wrapping.
    if (!n || *n > b_.size() - at_) return std::nullopt;
    auto out = b_.subspan(at_, *n);
    at_ += *n;
    return out;
  }
  bool Skip(size_t n) {
    if (n > b_.size() - at_) return false;
    at_ += n;
    return true;
  }

 private:
  // A view only: the decoded buffer must stay alive while a reader, or a span from Bytes(), is in
  // use.
  std::span<const uint8_t> b_;
  size_t at_ = 0;
};

const Error kMalformed = Error::New("malformed traffic pattern message");

// Calls `field(number, reader, wire type)` for every field; the callback reads the value of
// the fields it knows and returns false on a malformed one. Unknown fields are skipped.
template <class OnField>
Error ReadMessage(std::span<const uint8_t> bytes, OnField on_field) {
  ProtoReader r(bytes);
  while (!r.done()) {
    auto tag = r.Varint();
    if (!tag) return kMalformed;
    // The tag holds the field number above three bits of wire type: 0x1a is field 3, wire type 2.
    const uint64_t number = *tag >> 3;
    const int wire = static_cast<int>(*tag & 7);
    // No value means unknown, false means malformed, true means the value was consumed. A callback
    // that answers "unknown" must not have read anything, or the skip below would start in the
    // wrong place.
    std::optional<bool> known = on_field(number, r, wire);
    if (known.has_value()) {
      if (!*known) return kMalformed;
      continue;
    }
    bool ok = false;
    switch (wire) {
      case 0:
        ok = r.Varint().has_value();
        break;
      case 1:
        ok = r.Skip(8);
        break;
      case 2:
        ok = r.Bytes().has_value();
        break;
      case 5:
        ok = r.Skip(4);
        break;
      // Other wire types leave `ok` false: their length is not known here, so the message is
      // refused.
      default:
        break;
    }
    if (!ok) return kMalformed;
  }
  return {};
}

// A scalar field: none when `wire` is not a varint, else its value (int32 keeps the low bits).
bool ReadInt(ProtoReader& r, int wire, int32_t& out) {
  if (wire != 0) return false;
  auto v = r.Varint();
  if (!v) return false;
  // A negative int32 travels as a ten-byte varint extended to 64 bits; its low 32 bits give the
  // number back, so all ones become -1.
  out = static_cast<int32_t>(static_cast<uint32_t>(*v));
  return true;
}
bool ReadBool(ProtoReader& r, int wire, bool& out) {
  int32_t v = 0;
  if (!ReadInt(r, wire, v)) return false;
  out = v != 0;
  return true;
}
// Reads a nested message within its own length, so its fields cannot run into the parent's.
// ReadMessage returns an Error that is true on failure, hence the negation.
template <class Sub>
bool ReadSub(ProtoReader& r, int wire, Sub sub) {
  if (wire != 2) return false;
  auto b = r.Bytes();
  return b && !ReadMessage(*b, sub);
}

// None for an odd length or a character that is not a hex digit; an empty string gives an empty
// vector, not a failure.
std::optional<std::vector<uint8_t>> FromHex(std::string_view s) {
  if (s.size() % 2) return std::nullopt;
  std::vector<uint8_t> out;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < s.size(); i += 2) {
    const int hi = digit(s[i]), lo = digit(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace

Result<TrafficPattern> DecodeTrafficPattern(std::string_view text) {
  auto raw = common::convert::DecodeBase64(common::convert::kStdEncoding, text);
  if (!raw) return raw.error();
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(raw->data()), raw->size());
  TrafficPattern p;
  using Known = std::optional<bool>;
  // Fields are written straight into `p`: a repeated scalar keeps its last value, a repeated
  // nested message merges into the earlier one, and custom strings add up. Empty input calls
  // nothing and leaves the defaults.
  Error err = ReadMessage(bytes, [&](uint64_t n, ProtoReader& r, int wire) -> Known {
    switch (n) {
      case 1:
        return ReadInt(r, wire, p.seed);
      case 2:
        return ReadBool(r, wire, p.unlock_all);
      case 3:
        return ReadSub(r, wire, [&](uint64_t m, ProtoReader& s, int w) -> Known {
          if (m == 1) return ReadBool(s, w, p.tcp_fragment.enable);
          if (m == 2) return ReadInt(s, w, p.tcp_fragment.max_sleep_ms);
          return std::nullopt;
        });
      case 4:
        return ReadSub(r, wire, [&](uint64_t m, ProtoReader& s, int w) -> Known {
          auto& nonce = p.nonce;
          if (m == 1) return ReadInt(s, w, nonce.type);
          if (m == 2) return ReadBool(s, w, nonce.apply_to_all_udp_packet);
          if (m == 3) return ReadInt(s, w, nonce.min_len);
          if (m == 4) return ReadInt(s, w, nonce.max_len);
          if (m != 5) return std::nullopt;
          if (w != 2) return false;
          auto b = s.Bytes();
          if (!b) return false;
          nonce.custom_hex_strings.emplace_back(b->begin(), b->end());
          return true;
        });
      case 5:
        return ReadSub(r, wire, [&](uint64_t m, ProtoReader& s, int w) -> Known {
          auto& padding = p.padding;
          // The flag records that the field was present, so a cap sent as 0 differs from no cap.
          // The assigned value is also the callback's answer.
          if (m == 1) return padding.has_max_middle = ReadInt(s, w, padding.max_middle_padding_len);
          if (m == 2) return padding.has_max_end = ReadInt(s, w, padding.max_end_padding_len);
          return std::nullopt;
        });
      case 6:
        return ReadSub(r, wire, [&](uint64_t m, ProtoReader& s, int w) -> Known {
          if (m == 1) return ReadInt(s, w, p.low_entropy.mode);
          if (m == 2) return ReadInt(s, w, p.low_entropy.mask_rotation);
          return std::nullopt;
        });
      default:
        return std::nullopt;
    }
  });
  if (err) return err;
  return p;
}

// Reports the first value that fails, in the order below, and changes nothing.
Error ValidateTrafficPattern(const TrafficPattern& p) {
  if (p.tcp_fragment.max_sleep_ms < 0 || p.tcp_fragment.max_sleep_ms > 100)
    return Errorf("TCP fragment max sleep %d ms is out of range 0 to 100",
                  p.tcp_fragment.max_sleep_ms);
  const auto& nonce = p.nonce;
  if (nonce.type < 0 || nonce.type > 3) return Errorf("invalid nonce type %d", nonce.type);
  if (nonce.min_len < 0 || nonce.min_len > 12)
    return Errorf("nonce min length %d is out of range 0 to 12", nonce.min_len);
  if (nonce.max_len < 0 || nonce.max_len > 12)
    return Errorf("nonce max length %d is out of range 0 to 12", nonce.max_len);
  if (nonce.min_len > nonce.max_len)
    return Errorf("nonce min length %d is above max length %d", nonce.min_len, nonce.max_len);
  for (const std::string& hex : nonce.custom_hex_strings) {
    auto bytes = FromHex(hex);
    if (!bytes) return Errorf("custom nonce %q is not hexadecimal", hex);
    if (bytes->size() > 12) return Errorf("custom nonce %q is longer than 12 bytes", hex);
  }
  if (nonce.type == static_cast<int32_t>(NonceType::kFixed) && nonce.custom_hex_strings.empty())
    return Error::New("fixed nonce type needs a custom hex string");
  const auto& padding = p.padding;
  if (padding.max_middle_padding_len < 0 || padding.max_middle_padding_len > 255)
    return Errorf("max middle padding length %d is out of range 0 to 255",
                  padding.max_middle_padding_len);
  if (padding.max_end_padding_len < 0 || padding.max_end_padding_len > 255)
    return Errorf("max end padding length %d is out of range 0 to 255",
                  padding.max_end_padding_len);
  if (p.low_entropy.mode < 0 || p.low_entropy.mode > 4)
    return Errorf("invalid low-entropy mode %d", p.low_entropy.mode);
  const int32_t rotation = p.low_entropy.mask_rotation;
  // The bounds come before the cast to one byte; without them 256 would wrap to 0 and be judged as
  // that.
  if (rotation < 0 || rotation > 240 || !ValidRotation(static_cast<uint8_t>(rotation)))
    return Errorf("invalid mask rotation %d", rotation);
  return {};
}

// Keeps the order of the strings and leaves out any that are not hex. It does not look at the
// nonce type, so the caller decides whether prefixes apply.
std::vector<std::vector<uint8_t>> FixedNoncePrefixes(const TrafficPattern& p) {
  std::vector<std::vector<uint8_t>> out;
  for (const std::string& hex : p.nonce.custom_hex_strings) {
    if (auto bytes = FromHex(hex)) out.push_back(std::move(*bytes));
  }
  return out;
}

}  // namespace tarsel::transport::mieru
