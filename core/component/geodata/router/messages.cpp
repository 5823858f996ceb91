/*
 * Decodes geodata lists from protocol-buffer bytes without generated code. ForEachField walks the
 * fields of one message and hands each to a callback that picks by field number; nested messages
 * are cut out as views of the same buffer and walked the same way. Text is copied into the
 * results, so they do not depend on the input buffer afterwards. Absent fields keep their
 * defaults, unknown ones are skipped, and the first malformed byte sequence at any depth fails the
 * whole call.
 */
#include "component/geodata/router/messages.h"

#include <functional>

namespace tarsel::component::geodata::router {

namespace {

const Error kBadWire = Error::New("proto: cannot parse invalid wire-format data");

// A cursor over protocol-buffer bytes. Every length is checked against the bytes left.
class WireReader {
 public:
  // Keeps a view only, so the bytes must outlive the reader.
  explicit WireReader(std::string_view b) : b_(b) {}
  bool Done() const { return pos_ >= b_.size(); }

  // Collects seven bits per byte, lowest group first, until a byte below 0x80 ends the number: AC
  // 02 gives 0x2C + (2 << 7) = 300. Fails when the input ends early or when a tenth byte still
  // asks for more.
  bool Varint(uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (pos_ >= b_.size()) return false;
      const auto byte = static_cast<uint8_t>(b_[pos_++]);
      // Widened before the shift, as shifting a plain int this far would overflow.
      v |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if (byte < 0x80) return true;
    }
    return false;
  }
  bool Bytes(std::string_view& out) {
    uint64_t n = 0;
    // Compares with the bytes left instead of computing pos_ + n, which could wrap for a length
    // near 2^64. The subtraction cannot wrap because pos_ never passes the end.
    if (!Varint(n) || n > b_.size() - pos_) return false;
    out = b_.substr(pos_, n);
    pos_ += n;
    return true;
  }
  // Steps over a value of which only the wire type is known. Types other than these four give no
  // length to skip by, so they fail.
  bool Skip(int wire) {
    uint64_t ignored = 0;
    std::string_view bytes;
    switch (wire) {
      case 0:
        return Varint(ignored);
      case 1:
        return Advance(8);
      case 2:
        return Bytes(bytes);
      case 5:
        return Advance(4);
      default:
        return false;
    }
  }

 private:
  bool Advance(size_t n) {
    if (n > b_.size() - pos_) return false;
    pos_ += n;
    return true;
  }
  std::string_view b_;
  size_t pos_ = 0;
};

// Calls `field` for every field; it reads the value itself or returns false to skip it.
Error ForEachField(std::string_view bytes,
                   const std::function<Result<bool>(int number, int wire, WireReader& r)>& field) {
  WireReader r(bytes);
  while (!r.Done()) {
    uint64_t tag = 0;
    if (!r.Varint(tag)) return kBadWire;
    // The tag packs both parts: 0x12 is 18, so the number is 18 >> 3 = 2 and the wire type 18 & 7
    // = 2, a length-prefixed value.
    const int number = static_cast<int>(tag >> 3);
    const int wire = static_cast<int>(tag & 7);
    if (number == 0) return kBadWire;
    Result<bool> read = field(number, wire, r);
    if (!read) return read.error();
    // A callback that returns false must leave the reader where it was, or Skip would start in the
    // middle of the value.
    if (!*read && !r.Skip(wire)) return kBadWire;
  }
  return {};
}

Result<bool> TextField(int wire, WireReader& r, std::string& out) {
  std::string_view v;
  // A known field with an unexpected wire type is an error and is not skipped like an unknown
  // field.
  if (wire != 2 || !r.Bytes(v)) return kBadWire;
  // Replaces earlier text, so the last occurrence of a repeated field wins.
  out.assign(v);
  return true;
}

Result<bool> VarintField(int wire, WireReader& r, uint64_t& out) {
  if (wire != 0 || !r.Varint(out)) return kBadWire;
  return true;
}

Result<Domain> DecodeDomain(std::string_view bytes) {
  Domain d;
  Error err = ForEachField(bytes, [&](int n, int wire, WireReader& r) -> Result<bool> {
    if (n == 1) {
      uint64_t v = 0;
      auto ok = VarintField(wire, r, v);
      // Assigned before the outcome is looked at, which does no harm: an error in ok ends the walk
      // and d is dropped. The type is not checked against the enum here; the matcher builders
      // decide what to do with other values.
      d.Type = static_cast<int32_t>(v);
      return ok;
    }
    if (n == 2) return TextField(wire, r, d.Value);
    if (n == 3) {
      std::string_view attr;
      if (wire != 2 || !r.Bytes(attr)) return kBadWire;
      std::string key;
      // Walks the attribute as a message of its own and keeps only its key. An attribute without
      // field 1 still adds an entry, an empty one.
      Error inner = ForEachField(attr, [&](int an, int aw, WireReader& ar) -> Result<bool> {
        if (an == 1) return TextField(aw, ar, key);
        return false;
      });
      if (inner) return inner;
      d.AttributeKeys.push_back(std::move(key));
      return true;
    }
    return false;
  });
  if (err) return err;
  return d;
}

Result<CIDR> DecodeCidr(std::string_view bytes) {
  CIDR c;
  Error err = ForEachField(bytes, [&](int n, int wire, WireReader& r) -> Result<bool> {
    // Raw address bytes of whatever length; NewGeoIPMatcher checks for 4 or 16.
    if (n == 1) return TextField(wire, r, c.Ip);
    if (n == 2) {
      uint64_t v = 0;
      auto ok = VarintField(wire, r, v);
      c.Prefix = static_cast<uint32_t>(v);
      return ok;
    }
    return false;
  });
  if (err) return err;
  return c;
}

// Shared by both list kinds: every field 1 is one entry, passed to decode_entry. One bad entry
// fails the list, while empty input gives an empty list.
template <class T>
Result<std::vector<T>> DecodeList(std::string_view bytes,
                                  Result<T> (*decode_entry)(std::string_view)) {
  std::vector<T> out;
  Error err = ForEachField(bytes, [&](int n, int wire, WireReader& r) -> Result<bool> {
    if (n != 1) return false;
    std::string_view entry;
    if (wire != 2 || !r.Bytes(entry)) return kBadWire;
    auto decoded = decode_entry(entry);
    if (!decoded) return decoded.error();
    out.push_back(std::move(*decoded));
    return true;
  });
  if (err) return err;
  return out;
}

}  // namespace

Result<GeoSite> DecodeGeoSite(std::string_view bytes) {
  GeoSite site;
  Error err = ForEachField(bytes, [&](int n, int wire, WireReader& r) -> Result<bool> {
    if (n == 1) return TextField(wire, r, site.CountryCode);
    if (n == 2) {
      std::string_view inner;
      if (wire != 2 || !r.Bytes(inner)) return kBadWire;
      auto d = DecodeDomain(inner);
      if (!d) return d.error();
      // Appending keeps the record order of the input, which NewSuccinctMatcherGroup relies on for
      // its keywords and expressions.
      site.Domains.push_back(std::move(*d));
      return true;
    }
    return false;
  });
  if (err) return err;
  return site;
}

Result<GeoIP> DecodeGeoIP(std::string_view bytes) {
  GeoIP ip;
  Error err = ForEachField(bytes, [&](int n, int wire, WireReader& r) -> Result<bool> {
    if (n == 1) return TextField(wire, r, ip.CountryCode);
    if (n == 2) {
      std::string_view inner;
      if (wire != 2 || !r.Bytes(inner)) return kBadWire;
      auto c = DecodeCidr(inner);
      if (!c) return c.error();
      ip.Cidrs.push_back(std::move(*c));
      return true;
    }
    if (n == 3) {
      uint64_t v = 0;
      auto ok = VarintField(wire, r, v);
      // Any non-zero number counts as true.
      ip.ReverseMatch = v != 0;
      return ok;
    }
    return false;
  });
  if (err) return err;
  return ip;
}

Result<std::vector<GeoSite>> DecodeGeoSiteList(std::string_view bytes) {
  return DecodeList<GeoSite>(bytes, DecodeGeoSite);
}

Result<std::vector<GeoIP>> DecodeGeoIPList(std::string_view bytes) {
  return DecodeList<GeoIP>(bytes, DecodeGeoIP);
}

std::string DomainTypeName(int32_t type) {
  switch (type) {
    case Plain:
      return "Plain";
    case Regex:
      return "Regex";
    case RootDomain:
      return "Domain";
    case Full:
      return "Full";
  }
  // Reached for values outside the enum, so type 7 prints as "7".
  return std::to_string(type);
}

}  // namespace tarsel::component::geodata::router
