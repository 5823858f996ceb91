/*
 * Converts the data part of DNS records between wire bytes, typed values and presentation text.
 * UnpackRdata picks a layout by record type and reads it within the bounds given by the length
 * field, while PackRdata and RdataText go the other way by visiting whichever alternative the
 * variant holds. Data of types without a layout of their own stays as raw bytes, so it can be
 * written back and printed unchanged. SVCB parameters are kept as raw values too, and the Svc
 * readers decode them on demand, so a malformed value does not make the whole record fail.
 */
#include "component/dns/message/rdata.h"

#include <openssl/evp.h>

#include "component/dns/message/types.h"

namespace tarsel::component::dns::message {
namespace {

// Merges several lambdas into one visitor by inheriting the call operator of each. std::visit then
// requires a match for every alternative of Rdata, so a new record kind does not compile until
// each visitor below handles it.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets Overloaded{...} deduce its base types from the lambdas it is given, which cannot be named.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

Error Malformed(uint16_t rrtype, std::string_view why) {
  return Errorf("dns: bad %s record data: %s", TypeToString(rrtype), why);
}

// EVP_EncodeBlock ends its output with a zero byte that it leaves out of the returned length,
// hence the extra byte here and the resize after it. Three bytes need a buffer of 5 and give 4
// characters; empty input gives an empty string.
std::string Base64(std::span<const uint8_t> data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(),
                          static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string Hex(std::span<const uint8_t> data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (uint8_t b : data) {
    // The high half of the byte goes first, so 0xde 0xad becomes "dead".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// A character string in double quotes, as TXT data and unknown SVCB values print.
void AppendQuoted(std::string& out, std::span<const uint8_t> s) {
  // Appends to what is already in the string. Quotes and backslashes get a backslash, and bytes
  // outside printable ASCII become three decimal digits, so 0xab (171) prints as \171. Spaces stay
  // as they are because the quotes hold the text together.
  out.push_back('"');
  for (uint8_t c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c > 0x7e) {
      out.push_back('\\');
      out.push_back(static_cast<char>('0' + c / 100));
      out.push_back(static_cast<char>('0' + c / 10 % 10));
      out.push_back(static_cast<char>('0' + c % 10));
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

// The result is a view of the string's own storage, so it must not outlive the string.
std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string SvcKeyName(uint16_t key) {
  switch (key) {
    case svc_key::kMandatory:
      return "mandatory";
    case svc_key::kAlpn:
      return "alpn";
    case svc_key::kNoDefaultAlpn:
      return "no-default-alpn";
    case svc_key::kPort:
      return "port";
    case svc_key::kIpv4Hint:
      return "ipv4hint";
    case svc_key::kEch:
      return "ech";
    case svc_key::kIpv6Hint:
      return "ipv6hint";
    default:
      // An unknown key still gets a usable name, such as key999 for 999.
      return "key" + std::to_string(key);
  }
}

// The items joined with ",", each as `text` writes it.
template <class Items, class Text>
std::string JoinWithCommas(const Items& items, Text text) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ",";
    out += text(items[i]);
  }
  return out;
}

// "key=value" of one parameter; a value that does not decode prints in the generic
// quoted form so that nothing is lost from the log line.
std::string SvcParamText(const SvcParam& p) {
  // The switch either fills the value or clears the typed flag, and the flag alone decides which
  // of the two forms is returned at the end.
  std::string name = SvcKeyName(p.key);
  std::string value;
  bool typed = true;
  switch (p.key) {
    case svc_key::kMandatory:
      // The value is a list of two-byte keys, so an odd size would make the loop below read past
      // its last byte.
      if (p.value.size() % 2 != 0 || p.value.empty()) {
        typed = false;
        break;
      }
      for (size_t i = 0; i < p.value.size(); i += 2) {
        if (i) value += ",";
        // The high byte comes first: 0x00 0x01 is key 1 and prints as "alpn".
        value += SvcKeyName(static_cast<uint16_t>(p.value[i] << 8 | p.value[i + 1]));
      }
      break;
    case svc_key::kAlpn:
      if (auto alpn = SvcAlpn(p)) {
        value = JoinWithCommas(*alpn, [](const std::string& id) { return id; });
      } else {
        typed = false;
      }
      break;
    case svc_key::kNoDefaultAlpn:
      if (!p.value.empty()) typed = false;
      // This parameter carries no value, so it prints as a bare name without "=". If bytes are
      // present after all, they go to the generic form.
      if (typed) return name;
      break;
    case svc_key::kPort:
      if (auto port = SvcPort(p)) {
        value = std::to_string(*port);
      } else {
        typed = false;
      }
      break;
    case svc_key::kIpv4Hint:
      if (auto hints = SvcIpv4Hint(p)) {
        value = JoinWithCommas(*hints, [](const auto& ip) { return ip.to_string(); });
      } else {
        typed = false;
      }
      break;
    case svc_key::kIpv6Hint:
      if (auto hints = SvcIpv6Hint(p)) {
        value = JoinWithCommas(*hints, [](const auto& ip) { return ip.to_string(); });
      } else {
        typed = false;
      }
      break;
    case svc_key::kEch:
      // The content is not parsed, so whatever bytes are present print as base64.
      value = Base64(p.value);
      break;
    default:
      typed = false;
  }
  if (!typed) {
    // The generic form uses the key's number even when its name is known. An ipv4hint of the bytes
    // 1, 2, 3 prints as key4="\001\002\003".
    std::string out = "key" + std::to_string(p.key) + "=";
    AppendQuoted(out, p.value);
    return out;
  }
  return name + "=" + value;
}

// Tells whether a record's type agrees with the kind of data it holds. Raw data fits any type,
// which covers unknown types as well as known ones that arrived without data; SVCB data fits two
// types.
bool TypeFits(uint16_t rrtype, const Rdata& rdata) {
  return std::visit(
      Overloaded{
          [](const RawRdata&) { return true; },
          [&](const A&) { return rrtype == type::kA; },
          [&](const AAAA&) { return rrtype == type::kAAAA; },
          [&](const CNAME&) { return rrtype == type::kCNAME; },
          [&](const NS&) { return rrtype == type::kNS; },
          [&](const PTR&) { return rrtype == type::kPTR; },
          [&](const MX&) { return rrtype == type::kMX; },
          [&](const TXT&) { return rrtype == type::kTXT; },
          [&](const SOA&) { return rrtype == type::kSOA; },
          [&](const SRV&) { return rrtype == type::kSRV; },
          [&](const SVCB&) { return rrtype == type::kSVCB || rrtype == type::kHTTPS; },
          [&](const OPT&) { return rrtype == type::kOPT; },
      },
      rdata);
}

// The reader must not be beyond the end, as the unsigned difference would wrap to a huge count.
// The bytes are copied, so the result does not depend on the message buffer.
Result<std::vector<uint8_t>> ReadRest(WireReader& r, size_t end) {
  auto b = r.Bytes(end - r.position());
  if (!b) return b.error();
  return std::vector<uint8_t>(b->begin(), b->end());
}

}  // namespace

// With duplicate keys the first one wins. The pointer refers into the parameter list and is valid
// only while that list is unchanged.
const SvcParam* SVCB::Find(uint16_t key) const {
  for (const auto& p : params) {
    if (p.key == key) return &p;
  }
  return nullptr;
}

// The value is a run of names, each after its length byte: 2 h 2 2 h 3 gives "h2" and "h3". One
// bad entry rejects the whole value, so callers never see a partial list.
std::optional<std::vector<std::string>> SvcAlpn(const SvcParam& p) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < p.value.size()) {
    size_t n = p.value[i];
    // Comparing with the bytes that remain keeps the read inside the value, and the subtraction
    // cannot wrap because the loop ensures that i is below the size.
    if (n == 0 || p.value.size() - i - 1 < n) return std::nullopt;
    out.emplace_back(reinterpret_cast<const char*>(p.value.data() + i + 1), n);
    i += n + 1;
  }
  // An empty value never enters the loop and is refused here.
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::vector<boost::asio::ip::address_v4>> SvcIpv4Hint(const SvcParam& p) {
  // Only whole addresses are accepted, and at least one, so each four-byte copy below stays inside
  // the value.
  if (p.value.empty() || p.value.size() % 4 != 0) return std::nullopt;
  std::vector<boost::asio::ip::address_v4> out;
  for (size_t i = 0; i < p.value.size(); i += 4) {
    boost::asio::ip::address_v4::bytes_type b;
    std::copy_n(p.value.begin() + static_cast<std::ptrdiff_t>(i), 4, b.begin());
    out.emplace_back(b);
  }
  return out;
}

std::optional<std::vector<boost::asio::ip::address_v6>> SvcIpv6Hint(const SvcParam& p) {
  // Same rule as for IPv4, with 16 bytes per address.
  if (p.value.empty() || p.value.size() % 16 != 0) return std::nullopt;
  std::vector<boost::asio::ip::address_v6> out;
  for (size_t i = 0; i < p.value.size(); i += 16) {
    boost::asio::ip::address_v6::bytes_type b;
    std::copy_n(p.value.begin() + static_cast<std::ptrdiff_t>(i), 16, b.begin());
    out.emplace_back(b);
  }
  return out;
}

std::optional<uint16_t> SvcPort(const SvcParam& p) {
  if (p.value.size() != 2) return std::nullopt;
  // Network order: 0x01 0xbb is 1 * 256 + 187 = 443.
  return static_cast<uint16_t>(p.value[0] << 8 | p.value[1]);
}

// Writes the layout that SvcAlpn reads. An empty list gives an empty value, which SvcAlpn reports
// as absent.
SvcParam MakeSvcAlpn(const std::vector<std::string>& protocols) {
  SvcParam p{svc_key::kAlpn, {}};
  for (const auto& proto : protocols) {
    p.value.push_back(static_cast<uint8_t>(proto.size()));
    p.value.insert(p.value.end(), proto.begin(), proto.end());
  }
  return p;
}

SvcParam MakeSvcPort(uint16_t port) {
  // High byte first, as SvcPort expects.
  return {svc_key::kPort, {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)}};
}

SvcParam MakeSvcEch(std::span<const uint8_t> config_list) {
  // The bytes are copied, so the caller's buffer may go away afterwards.
  return {svc_key::kEch, std::vector<uint8_t>(config_list.begin(), config_list.end())};
}

SvcParam MakeSvcIpv4Hint(const std::vector<boost::asio::ip::address_v4>& addrs) {
  SvcParam p{svc_key::kIpv4Hint, {}};
  for (const auto& a : addrs) {
    // to_bytes gives network order, so the addresses can simply be laid end to end, in the order
    // given.
    auto b = a.to_bytes();
    p.value.insert(p.value.end(), b.begin(), b.end());
  }
  return p;
}

SvcParam MakeSvcIpv6Hint(const std::vector<boost::asio::ip::address_v6>& addrs) {
  SvcParam p{svc_key::kIpv6Hint, {}};
  for (const auto& a : addrs) {
    auto b = a.to_bytes();
    p.value.insert(p.value.end(), b.begin(), b.end());
  }
  return p;
}

// Expects the reader at the first byte of the record data. On success it stands exactly at the end
// of that data, ready for the next record; after an error its position is not defined by any rule
// here.
Result<Rdata> UnpackRdata(WireReader& r, uint16_t rrtype, uint16_t length) {
  // This check is what allows the fixed-size reads below to be dereferenced without a test: once
  // it passes, every byte up to the end exists in the message.
  if (r.size() - r.position() < length) return Malformed(rrtype, "longer than the message");
  const size_t end = r.position() + length;
  // Update messages carry records without data; keep them as they are.
  if (length == 0 && rrtype != type::kOPT) return Rdata{RawRdata{}};

  // Empty data of other types has been returned already, but an empty OPT goes on to its case,
  // where the loop does not run and an OPT without options results.
  Rdata out;
  // Two kinds of failure are kept apart: this holds the reader's own error for a bad name, while
  // the flag below means that the fields do not fit the length.
  Error err;
  // Reads a name that must end inside the record data.
  auto name = [&](std::string& into) -> bool {
    auto n = r.Name();
    if (!n) {
      err = n.error();
      return false;
    }
    into = std::move(*n);
    // Compression pointers may lead to earlier parts of the message, so what is checked is where
    // the name's own bytes end. MX data with length 4 and the name "y." reads its preference and
    // then ends at byte 5, which is refused.
    return r.position() <= end;
  };
  auto u16 = [&](uint16_t& into) -> bool {
    // The unsigned difference is only meaningful while the reader is not beyond the end. That
    // holds because a name that overruns returns false, and the && chains and loop conditions then
    // read nothing more.
    if (end - r.position() < 2) return false;
    into = *r.U16();
    return true;
  };
  auto u32 = [&](uint32_t& into) -> bool {
    if (end - r.position() < 4) return false;
    into = *r.U32();
    return true;
  };

  bool ok = true;
  switch (rrtype) {
    case type::kA: {
      // The exact length is required here, since the read below takes four bytes whatever the
      // field says.
      if (length != 4) return Malformed(rrtype, "address is not 4 bytes");
      boost::asio::ip::address_v4::bytes_type b;
      auto bytes = *r.Bytes(4);
      std::copy(bytes.begin(), bytes.end(), b.begin());
      out = A{boost::asio::ip::address_v4(b)};
      break;
    }
    case type::kAAAA: {
      if (length != 16) return Malformed(rrtype, "address is not 16 bytes");
      boost::asio::ip::address_v6::bytes_type b;
      auto bytes = *r.Bytes(16);
      std::copy(bytes.begin(), bytes.end(), b.begin());
      out = AAAA{boost::asio::ip::address_v6(b)};
      break;
    }
    case type::kCNAME: {
      CNAME v;
      ok = name(v.target);
      // The value is stored even if the name failed; the checks after the switch discard it.
      out = std::move(v);
      break;
    }
    case type::kNS: {
      NS v;
      ok = name(v.host);
      out = std::move(v);
      break;
    }
    case type::kPTR: {
      PTR v;
      ok = name(v.ptr);
      out = std::move(v);
      break;
    }
    case type::kMX: {
      MX v;
      // Fields are read in wire order, and && stops at the first failure. Reordering them would
      // change the format.
      ok = u16(v.preference) && name(v.exchange);
      out = std::move(v);
      break;
    }
    case type::kTXT: {
      TXT v;
      // Strings follow one another until the end of the data, each with a length byte. Zero-length
      // strings are kept.
      while (ok && r.position() < end) {
        uint8_t n = *r.U8();
        // Without this a string could take bytes from the next record, which would still lie
        // inside the message.
        if (end - r.position() < n) {
          ok = false;
          break;
        }
        auto bytes = *r.Bytes(n);
        v.strings.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      }
      out = std::move(v);
      break;
    }
    case type::kSOA: {
      SOA v;
      // Two names of varying size come first, then five numbers of four bytes each.
      ok = name(v.ns) && name(v.mbox) && u32(v.serial) && u32(v.refresh) && u32(v.retry) &&
           u32(v.expire) && u32(v.minttl);
      out = std::move(v);
      break;
    }
    case type::kSRV: {
      SRV v;
      ok = u16(v.priority) && u16(v.weight) && u16(v.port) && name(v.target);
      out = std::move(v);
      break;
    }
    case type::kSVCB:
    case type::kHTTPS: {
      SVCB v;
      ok = u16(v.priority) && name(v.target);
      while (ok && r.position() < end) {
        SvcParam p;
        uint16_t n = 0;
        // The order matters: key and length are read first, then the length is compared with what
        // remains after those four bytes. Parameters keep their wire order, and duplicates are
        // kept too.
        ok = u16(p.key) && u16(n) && end - r.position() >= n;
        if (!ok) break;
        auto bytes = *r.Bytes(n);
        p.value.assign(bytes.begin(), bytes.end());
        v.params.push_back(std::move(p));
      }
      out = std::move(v);
      break;
    }
    case type::kOPT: {
      OPT v;
      while (ok && r.position() < end) {
        EdnsOption o;
        uint16_t n = 0;
        // Options have the same shape as SVCB parameters: two bytes of code, two of length, then
        // the data.
        ok = u16(o.code) && u16(n) && end - r.position() >= n;
        if (!ok) break;
        auto bytes = *r.Bytes(n);
        o.data.assign(bytes.begin(), bytes.end());
        v.options.push_back(std::move(o));
      }
      out = std::move(v);
      break;
    }
    default: {
      // A type without a case above keeps its bytes as they are, which PackRdata writes back
      // unchanged.
      auto bytes = ReadRest(r, end);
      if (!bytes) return bytes.error();
      out = RawRdata{std::move(*bytes)};
    }
  }
  // A name's own error goes first because it says more than a mismatch of lengths.
  if (err) return err;
  // Besides fields that ran out of room, this catches leftover bytes, such as one extra byte after
  // the name of an NS record.
  if (!ok || r.position() != end) return Malformed(rrtype, "length does not match its fields");
  return out;
}

// Writes the data only, not the length field before it. An error can come after some fields have
// already been written, so the writer's content is not usable as a message then.
Error PackRdata(WireWriter& w, uint16_t rrtype, const Rdata& rdata) {
  // Checked before anything is written. Otherwise CNAME data under type A would go out as bytes
  // that a receiver reads as an address.
  if (!TypeFits(rrtype, rdata)) {
    return Errorf("dns: record of type %s carries data of another type", TypeToString(rrtype));
  }
  return std::visit(Overloaded{
                        [&](const RawRdata& v) -> Error {
                          w.Bytes(v.data);
                          return {};
                        },
                        [&](const A& v) -> Error {
                          w.Bytes(v.addr.to_bytes());
                          return {};
                        },
                        [&](const AAAA& v) -> Error {
                          w.Bytes(v.addr.to_bytes());
                          return {};
                        },
                        [&](const CNAME& v) { return w.Name(v.target, true); },
                        [&](const NS& v) { return w.Name(v.host, true); },
                        [&](const PTR& v) { return w.Name(v.ptr, true); },
                        [&](const MX& v) {
                          w.U16(v.preference);
                          // The true argument allows a compression pointer in the name. The older
                          // record types are written this way, and the SOA names below too.
                          return w.Name(v.exchange, true);
                        },
                        [&](const TXT& v) -> Error {
                          for (const auto& s : v.strings) {
                            // The length goes into one byte, so a longer string would be announced
                            // with a wrong size.
                            if (s.size() > 255)
                              return Error::New("dns: TXT string longer than 255 bytes");
                            w.U8(static_cast<uint8_t>(s.size()));
                            w.Bytes(AsBytes(s));
                          }
                          return {};
                        },
                        [&](const SOA& v) -> Error {
                          if (Error err = w.Name(v.ns, true)) return err;
                          if (Error err = w.Name(v.mbox, true)) return err;
                          for (uint32_t n : {v.serial, v.refresh, v.retry, v.expire, v.minttl})
                            w.U32(n);
                          return {};
                        },
                        [&](const SRV& v) {
                          w.U16(v.priority);
                          w.U16(v.weight);
                          w.U16(v.port);
                          // SRV and SVCB targets are written in full, because receivers are not
                          // required to follow pointers inside these types.
                          return w.Name(v.target, false);
                        },
                        [&](const SVCB& v) -> Error {
                          w.U16(v.priority);
                          if (Error err = w.Name(v.target, false)) return err;
                          for (const auto& p : v.params) {
                            // The length field has 16 bits, so this must come before the cast
                            // below, which would drop the higher bits.
                            if (p.value.size() > 0xffff)
                              return Error::New("dns: SVCB value too long");
                            w.U16(p.key);
                            w.U16(static_cast<uint16_t>(p.value.size()));
                            w.Bytes(p.value);
                          }
                          return {};
                        },
                        [&](const OPT& v) -> Error {
                          for (const auto& o : v.options) {
                            if (o.data.size() > 0xffff)
                              return Error::New("dns: EDNS0 option too long");
                            w.U16(o.code);
                            w.U16(static_cast<uint16_t>(o.data.size()));
                            w.Bytes(o.data);
                          }
                          return {};
                        },
                    },
                    rdata);
}

// Gives the data part of a record's text. No field is validated here, so a value that could not be
// packed can still be printed.
std::string RdataText(const Rdata& rdata) {
  return std::visit(Overloaded{
                        [](const RawRdata& v) {
                          // The generic form for data of unknown types.
                          std::string out = "\\# " + std::to_string(v.data.size());
                          // Raw data prints as its length and hex digits: 0xde 0xad gives "\# 2
                          // dead", and empty data gives "\# 0" with no trailing space.
                          if (!v.data.empty()) out += " " + Hex(v.data);
                          return out;
                        },
                        [](const A& v) { return v.addr.to_string(); },
                        [](const AAAA& v) { return v.addr.to_string(); },
                        [](const CNAME& v) { return v.target; },
                        [](const NS& v) { return v.host; },
                        [](const PTR& v) { return v.ptr; },
                        [](const MX& v) { return std::to_string(v.preference) + " " + v.exchange; },
                        [](const TXT& v) {
                          std::string out;
                          for (size_t i = 0; i < v.strings.size(); ++i) {
                            if (i) out.push_back(' ');
                            // Each string has its own quotes, so "hello world" and "2" remain two
                            // strings in the text.
                            AppendQuoted(out, AsBytes(v.strings[i]));
                          }
                          return out;
                        },
                        [](const SOA& v) {
                          return v.ns + " " + v.mbox + " " + std::to_string(v.serial) + " " +
                                 std::to_string(v.refresh) + " " + std::to_string(v.retry) + " " +
                                 std::to_string(v.expire) + " " + std::to_string(v.minttl);
                        },
                        [](const SRV& v) {
                          return std::to_string(v.priority) + " " + std::to_string(v.weight) + " " +
                                 std::to_string(v.port) + " " + v.target;
                        },
                        [](const SVCB& v) {
                          std::string out = std::to_string(v.priority) + " " + v.target;
                          // Parameters print in stored order and are not sorted by key, so the
                          // text shows them as they were received or built.
                          for (const auto& p : v.params)
                            out += " " + SvcParamText(p);
                          return out;
                        },
                        [](const OPT& v) {
                          std::string out;
                          for (const auto& o : v.options) {
                            // An empty result can stand for "first option" because each option
                            // writes at least its code and a colon. Code 10 with the bytes 0x01
                            // 0xab gives "10:01ab".
                            if (!out.empty()) out.push_back(' ');
                            out += std::to_string(o.code) + ":" + Hex(o.data);
                          }
                          return out;
                        },
                    },
                    rdata);
}

}  // namespace tarsel::component::dns::message
