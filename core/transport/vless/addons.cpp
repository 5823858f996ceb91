#include "transport/vless/addons.h"

namespace tarsel::transport::vless {

namespace {

const Error kErrAddonsTooLong = Error::New("vless addons longer than 255 bytes");
const Error kErrAddonsMalformed = Error::New("malformed vless addons");

void AppendVarint(std::vector<uint8_t>& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

void AppendBytesField(std::vector<uint8_t>& out, uint8_t number, const std::string& value) {
  if (value.empty()) return;
  out.push_back(static_cast<uint8_t>(number << 3 | 2));
  AppendVarint(out, value.size());
  out.insert(out.end(), value.begin(), value.end());
}

// Reads one varint at `pos`; false when it runs past the end or beyond 64 bits.
bool ReadVarint(std::span<const uint8_t> b, size_t& pos, uint64_t& v) {
  v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (pos >= b.size()) return false;
    const uint8_t byte = b[pos++];
    v |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if (!(byte & 0x80)) return true;
  }
  return false;
}

}  // namespace

Result<std::vector<uint8_t>> EncodeAddons(const Addons& a) {
  std::vector<uint8_t> out;
  AppendBytesField(out, 1, a.Flow);
  AppendBytesField(out, 2, a.Seed);
  if (out.size() > 255) return kErrAddonsTooLong;
  return out;
}

Result<Addons> DecodeAddons(std::span<const uint8_t> b) {
  Addons a;
  size_t pos = 0;
  while (pos < b.size()) {
    uint64_t key = 0;
    if (!ReadVarint(b, pos, key)) return kErrAddonsMalformed;
    const uint64_t number = key >> 3;
    switch (key & 7) {
      case 0: {
        uint64_t ignored = 0;
        if (!ReadVarint(b, pos, ignored)) return kErrAddonsMalformed;
        break;
      }
      case 1:
        if (b.size() - pos < 8) return kErrAddonsMalformed;
        pos += 8;
        break;
      case 5:
        if (b.size() - pos < 4) return kErrAddonsMalformed;
        pos += 4;
        break;
      case 2: {
        uint64_t length = 0;
        if (!ReadVarint(b, pos, length) || length > b.size() - pos) return kErrAddonsMalformed;
        const auto* start = reinterpret_cast<const char*>(b.data() + pos);
        if (number == 1) a.Flow.assign(start, length);
        if (number == 2) a.Seed.assign(start, length);
        pos += length;
        break;
      }
      default:
        return kErrAddonsMalformed;
    }
  }
  return a;
}

}  // namespace tarsel::transport::vless
