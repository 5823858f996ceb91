#pragma once
// The data part of resource records, one struct per record kind. A record of a type this
// codec does not model keeps its data as raw bytes (`RawRdata`) and round-trips unchanged.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>

#include "common/errors/result.h"
#include "component/dns/message/wire.h"

namespace tarsel::component::dns::message {

struct RawRdata {
  std::vector<uint8_t> data;
  bool operator==(const RawRdata&) const = default;
};
struct A {
  boost::asio::ip::address_v4 addr;
  bool operator==(const A&) const = default;
};
struct AAAA {
  boost::asio::ip::address_v6 addr;
  bool operator==(const AAAA&) const = default;
};
struct CNAME {
  std::string target;
  bool operator==(const CNAME&) const = default;
};
struct NS {
  std::string host;
  bool operator==(const NS&) const = default;
};
struct PTR {
  std::string ptr;
  bool operator==(const PTR&) const = default;
};
struct MX {
  uint16_t preference = 0;
  std::string exchange;
  bool operator==(const MX&) const = default;
};
struct TXT {
  std::vector<std::string> strings;  // each at most 255 bytes
  bool operator==(const TXT&) const = default;
};
struct SOA {
  std::string ns;
  std::string mbox;
  uint32_t serial = 0, refresh = 0, retry = 0, expire = 0, minttl = 0;
  bool operator==(const SOA&) const = default;
};
struct SRV {
  uint16_t priority = 0, weight = 0, port = 0;
  std::string target;
  bool operator==(const SRV&) const = default;
};

// Service parameter keys of SVCB and HTTPS records.
namespace svc_key {
inline constexpr uint16_t kMandatory = 0;
inline constexpr uint16_t kAlpn = 1;
inline constexpr uint16_t kNoDefaultAlpn = 2;
inline constexpr uint16_t kPort = 3;
inline constexpr uint16_t kIpv4Hint = 4;
inline constexpr uint16_t kEch = 5;
inline constexpr uint16_t kIpv6Hint = 6;
}  // namespace svc_key

// One service parameter with its value in wire form; the typed readers below decode the
// common ones.
struct SvcParam {
  uint16_t key = 0;
  std::vector<uint8_t> value;
  bool operator==(const SvcParam&) const = default;
};

// SVCB (64) and HTTPS (65) share their data layout.
struct SVCB {
  uint16_t priority = 0;
  std::string target;
  std::vector<SvcParam> params;  // in wire order
  bool operator==(const SVCB&) const = default;

  // The first parameter with `key`, or null.
  const SvcParam* Find(uint16_t key) const;
};

// Readers of typed parameter values; nothing when the value is malformed.
std::optional<std::vector<std::string>> SvcAlpn(const SvcParam& p);
std::optional<std::vector<boost::asio::ip::address_v4>> SvcIpv4Hint(const SvcParam& p);
std::optional<std::vector<boost::asio::ip::address_v6>> SvcIpv6Hint(const SvcParam& p);
std::optional<uint16_t> SvcPort(const SvcParam& p);
// Makers of typed parameters.
SvcParam MakeSvcAlpn(const std::vector<std::string>& protocols);
SvcParam MakeSvcPort(uint16_t port);
SvcParam MakeSvcEch(std::span<const uint8_t> config_list);
SvcParam MakeSvcIpv4Hint(const std::vector<boost::asio::ip::address_v4>& addrs);
SvcParam MakeSvcIpv6Hint(const std::vector<boost::asio::ip::address_v6>& addrs);

// One EDNS0 option of an OPT record.
struct EdnsOption {
  uint16_t code = 0;
  std::vector<uint8_t> data;
  bool operator==(const EdnsOption&) const = default;
};
// The OPT pseudo-record's data; its UDP size, extended code, version and flags live in the
// record's class and TTL fields (see edns.h).
struct OPT {
  std::vector<EdnsOption> options;
  bool operator==(const OPT&) const = default;
};

using Rdata = std::variant<RawRdata, A, AAAA, CNAME, NS, PTR, MX, TXT, SOA, SRV, SVCB, OPT>;

// Decodes `length` bytes of data of type `rrtype` at the reader's position. Unknown types
// become RawRdata; a known type whose data is malformed is an error.
Result<Rdata> UnpackRdata(WireReader& reader, uint16_t rrtype, uint16_t length);
// Appends the data (without its length field); fails when the data does not fit `rrtype`.
Error PackRdata(WireWriter& writer, uint16_t rrtype, const Rdata& rdata);
// Presentation text of the data as dig prints it ("10 mail.example.com.", "\"text\"" ...).
std::string RdataText(const Rdata& rdata);

}  // namespace tarsel::component::dns::message
