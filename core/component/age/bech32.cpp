/*
 * Converts between Bech32 text and a prefix plus raw bytes, guarded by a checksum over both.
 * Decoding checks characters, case and separator, maps the data part to 5-bit values, verifies the
 * checksum, then drops its six values and regroups the rest into bytes; encoding goes the other
 * way. DecodeSecretKey adds the prefix and length rules for age secret keys.
 */
#include "component/age/bech32.h"

#include <cctype>

namespace tarsel::component::age {
namespace {

constexpr std::string_view kCharset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

// Keeps a 30-bit remainder: the five bits shifted out at the top select which generator constants
// are XORed back in. Starting from 1 instead of 0 lets leading zero values change the result.
uint32_t Polymod(const std::vector<uint8_t>& values) {
  static constexpr uint32_t kGenerator[] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd,
                                            0x2a1462b3};
  uint32_t chk = 1;
  for (uint8_t v : values) {
    const uint32_t top = chk >> 25;
    chk = (chk & 0x1ffffff) << 5 ^ v;
    for (int i = 0; i < 5; ++i) {
      if (top >> i & 1) chk ^= kGenerator[i];
    }
  }
  return chk;
}

// The prefix enters the checksum as the high bits of each character, a zero, then the low five
// bits: "ab" becomes 3, 3, 0, 1, 2.
std::vector<uint8_t> HrpExpand(std::string_view hrp) {
  std::vector<uint8_t> out;
  for (char c : hrp)
    out.push_back(static_cast<uint8_t>(c) >> 5);
  out.push_back(0);
  for (char c : hrp)
    out.push_back(static_cast<uint8_t>(c) & 31);
  return out;
}

// Regroups bits; `pad` adds zero bits at the end (encoding), otherwise leftovers must be
// fewer than `from` zero bits (decoding).
Result<std::vector<uint8_t>> ConvertBits(const std::vector<uint8_t>& in, int from, int to,
                                         bool pad) {
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int bits = 0;
  const uint32_t max = (1u << to) - 1;
  for (uint8_t v : in) {
    acc = acc << from | v;
    bits += from;
    while (bits >= to) {
      bits -= to;
      out.push_back(static_cast<uint8_t>(acc >> bits & max));
    }
  }
  // Encoding the byte 0xff gives the groups 31 and 28, the second being three data bits and two
  // zero bits. Decoding those gives 0xff back with two zero bits left over, which is accepted.
  if (pad) {
    if (bits > 0) out.push_back(static_cast<uint8_t>(acc << (to - bits) & max));
  } else if (bits >= from || (acc << (to - bits) & max) != 0) {
    return Error::New("invalid padding");
  }
  return out;
}

}  // namespace

Result<Bech32Data> DecodeBech32(std::string_view text) {
  bool lower = false, upper = false;
  for (char c : text) {
    if (c < 33 || c > 126) return Error::New("invalid character");
    lower |= c >= 'a' && c <= 'z';
    upper |= c >= 'A' && c <= 'Z';
  }
  if (lower && upper) return Error::New("mixed case");
  // The last '1' is the separator, because a prefix may contain '1' while the data alphabet does
  // not.
  const size_t separator = text.rfind('1');
  // At least six characters must follow the separator, so removing the checksum below cannot
  // underflow.
  if (separator == std::string_view::npos || separator < 1 || separator + 7 > text.size()) {
    return Error::New("separator '1' at invalid position");
  }
  Bech32Data out;
  for (char c : text.substr(0, separator)) {
    out.hrp += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  std::vector<uint8_t> values;
  for (char c : text.substr(separator + 1)) {
    const size_t v = kCharset.find(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (v == std::string_view::npos) return Error::New("invalid character data part");
    values.push_back(static_cast<uint8_t>(v));
  }
  std::vector<uint8_t> check = HrpExpand(out.hrp);
  check.insert(check.end(), values.begin(), values.end());
  if (Polymod(check) != 1) return Error::New("invalid checksum");
  values.resize(values.size() - 6);
  Result<std::vector<uint8_t>> data = ConvertBits(values, 5, 8, false);
  if (!data) return data.error();
  out.data = std::move(*data);
  return out;
}

std::string EncodeBech32(std::string_view hrp, const std::vector<uint8_t>& data) {
  std::string lower_hrp;
  for (char c : hrp)
    lower_hrp += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Dereferenced without a check because ConvertBits has no error path when it pads.
  std::vector<uint8_t> values = *ConvertBits(data, 8, 5, true);
  std::vector<uint8_t> check = HrpExpand(lower_hrp);
  check.insert(check.end(), values.begin(), values.end());
  // Six zeros hold the place of the checksum. The XOR with 1 then makes Polymod over the finished
  // text yield 1, the value DecodeBech32 tests for.
  check.insert(check.end(), 6, 0);
  const uint32_t mod = Polymod(check) ^ 1;
  std::string out = lower_hrp + "1";
  for (uint8_t v : values)
    out += kCharset[v];
  for (int i = 0; i < 6; ++i)
    out += kCharset[mod >> (5 * (5 - i)) & 31];
  return out;
}

Result<std::vector<uint8_t>> DecodeSecretKey(std::string_view text, std::string_view hrp) {
  Result<Bech32Data> decoded = DecodeBech32(text);
  if (!decoded) return Error::New("malformed secret key: " + decoded.error().text());
  // The decoded prefix is lower-cased, so `hrp` must be passed in lower case to match.
  if (decoded->hrp != hrp) return Error::New("malformed secret key: unknown type");
  if (decoded->data.size() != 32) return Error::New("malformed secret key: invalid length");
  return std::move(decoded->data);
}

}  // namespace tarsel::component::age
