/*
 * Decodes an ECHConfigList into ECHConfig values by walking the input with spans that shrink from
 * the front. ParseECHConfigList checks the outer length and steps from entry to entry;
 * ParseECHConfig decodes one entry and flags one of another version so that the list drops it. The
 * first failure ends the whole parse, and entries decoded before it are discarded. Results own
 * copies of their bytes, so the input need not outlive them.
 */
#include "component/ech/echparser/echparser.h"

namespace tarsel::component::ech::echparser {

namespace {

// A bounded big-endian reader; every read fails once the bytes run out.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> data) : data_(data) {}
  bool U8(uint8_t& v) {
    if (data_.empty()) return false;
    v = data_[0];
    data_ = data_.subspan(1);
    return true;
  }
  bool U16(uint16_t& v) {
    if (data_.size() < 2) return false;
    // Both bytes are widened to int before the shift, so 0xfe and 0x0d give 0xfe0d.
    v = static_cast<uint16_t>(data_[0] << 8 | data_[1]);
    data_ = data_.subspan(2);
    return true;
  }
  // A vector with a 1- or 2-byte length prefix.
  bool Prefixed(int prefix, std::span<const uint8_t>& out) {
    size_t n = 0;
    if (prefix == 1) {
      uint8_t v = 0;
      if (!U8(v)) return false;
      n = v;
    } else {
      uint16_t v = 0;
      if (!U16(v)) return false;
      n = v;
    }
    // The prefix is already consumed here, so after a failure the reader can't be used to try
    // again.
    if (data_.size() < n) return false;
    out = data_.first(n);
    data_ = data_.subspan(n);
    return true;
  }
  bool Empty() const { return data_.empty(); }

 private:
  std::span<const uint8_t> data_;
};

std::vector<uint8_t> Copy(std::span<const uint8_t> b) {
  return {b.begin(), b.end()};
}

}  // namespace

Error EchConfigErr(const std::string& field) {
  if (field.empty()) return Error::New("tls: malformed ECHConfig");
  return Error::New("tls: malformed ECHConfig, invalid " + field + " field");
}

Result<std::pair<bool, ECHConfig>> ParseECHConfig(std::span<const uint8_t> data) {
  ECHConfig c;
  Reader r(data);
  if (!r.U16(c.Version)) return EchConfigErr("version");
  if (!r.U16(c.Length)) return EchConfigErr("length");
  // Length leaves out the four header bytes: a Length of 3 needs 7 bytes. This check also keeps
  // first() below within the input.
  if (data.size() < size_t{c.Length} + 4) return EchConfigErr("length");
  c.raw = Copy(data.first(size_t{c.Length} + 4));
  // Tested after the length, because the list steps over a skipped entry by that length.
  if (c.Version != kECHVersion) return std::make_pair(true, ECHConfig{});

  std::span<const uint8_t> bytes;
  if (!r.U8(c.ConfigID)) return EchConfigErr("config_id");
  if (!r.U16(c.KemID)) return EchConfigErr("kem_id");
  if (!r.Prefixed(2, bytes)) return EchConfigErr("public_key");
  c.PublicKey = Copy(bytes);
  if (!r.Prefixed(2, bytes)) return EchConfigErr("cipher_suites");
  // The nested reader stops a suite from running past its block. A 6-byte block gives one suite,
  // then a KDF id without an AEAD id, which is an error; an empty block gives no suites.
  Reader suites(bytes);
  while (!suites.Empty()) {
    ECHCipher suite;
    if (!suites.U16(suite.KDFID)) return EchConfigErr("cipher_suites kdf_id");
    if (!suites.U16(suite.AEADID)) return EchConfigErr("cipher_suites aead_id");
    c.SymmetricCipherSuite.push_back(suite);
  }
  if (!r.U8(c.MaxNameLength)) return EchConfigErr("maximum_name_length");
  if (!r.Prefixed(1, bytes)) return EchConfigErr("public_name");
  c.PublicName = Copy(bytes);
  if (!r.Prefixed(2, bytes)) return EchConfigErr("extensions");
  Reader extensions(bytes);
  while (!extensions.Empty()) {
    ECHExtension e;
    if (!extensions.U16(e.Type)) return EchConfigErr("extensions type");
    // Reusing `bytes` is fine: `extensions` keeps its own span of the block.
    if (!extensions.Prefixed(2, bytes)) return EchConfigErr("extensions data");
    e.Data = Copy(bytes);
    c.Extensions.push_back(std::move(e));
  }
  return std::make_pair(false, std::move(c));
}

Result<std::vector<ECHConfig>> ParseECHConfigList(std::span<const uint8_t> data) {
  // The size test comes first because it guards both index reads and the subtraction.
  if (data.size() < 2 ||
      static_cast<uint16_t>(data[0] << 8 | data[1]) != static_cast<uint16_t>(data.size() - 2))
    return Error::New("tls: malformed ECHConfigList");
  std::vector<ECHConfig> configs;
  std::span<const uint8_t> rest = data.subspan(2);
  while (!rest.empty()) {
    if (rest.size() < 4) return EchConfigErr();
    const size_t length = size_t{static_cast<uint16_t>(rest[2] << 8 | rest[3])};
    auto parsed = ParseECHConfig(rest);
    if (!parsed) return parsed.error();
    if (!parsed->first) configs.push_back(std::move(parsed->second));
    // In range because ParseECHConfig has checked length + 4 against `rest`, for skipped entries
    // too. Each pass drops at least 4 bytes, so the loop ends.
    rest = rest.subspan(length + 4);
  }
  return configs;
}

}  // namespace tarsel::component::ech::echparser
