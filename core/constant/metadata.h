#pragma once
// `Metadata`: the description of one connection (a TCP stream or a UDP flow) as it passes
// through the engine. Inbounds create it, the tunnel completes it, sniffers and rules add to
// it, outbounds dial its destination and the statistics report it as JSON.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>
#include <nlohmann/json_fwd.hpp>

#include "common/errors/errors.h"
#include "constant/dns.h"
#include "constant/inbound_type.h"
#include "constant/net_addr.h"
#include "constant/network.h"

namespace tarsel::constant {

// An IP address that may be unset.
using IP = std::optional<boost::asio::ip::address>;

// An IPv4-mapped IPv6 address reduced to IPv4; anything else unchanged.
boost::asio::ip::address Unmap(const boost::asio::ip::address& addr);
// The standard text of an address; "" when unset.
std::string IPText(const IP& ip);

struct Metadata {
  constant::NetWork NetWork;
  constant::Type Type;
  IP SrcIP;
  IP DstIP;
  // Country codes; null (never stored) is distinct from an empty list. Shared by clones.
  std::shared_ptr<std::vector<std::string>> SrcGeoIP;
  std::shared_ptr<std::vector<std::string>> DstGeoIP;
  std::string SrcIPASN;
  std::string DstIPASN;
  uint16_t SrcPort = 0;
  uint16_t DstPort = 0;
  IP InIP;
  uint16_t InPort = 0;
  std::string InName;
  std::string InUser;
  std::string RematchName;
  std::string Host;
  constant::DNSMode DNSMode;
  uint32_t Uid = 0;
  std::string Process;
  std::string ProcessPath;
  std::string SpecialProxy;
  std::string SpecialRules;
  std::string RemoteDst;
  uint8_t DSCP = 0;
  std::shared_ptr<const NetAddr> RawSrcAddr;  // never serialised
  std::shared_ptr<const NetAddr> RawDstAddr;  // never serialised
  std::string SniffHost;

  // Host (or "<nil>" / the IP text, see String) and DstPort, IPv6 hosts bracketed.
  std::string RemoteAddress() const;
  // SrcIP and SrcPort, IPv6 bracketed.
  std::string SourceAddress() const;
  // The client as log lines show it: "tarsel" for Inner connections, else the source
  // address with process name and uid when known.
  std::string SourceDetail() const;
  // Host when known, else "<nil>" without DstIP, else DstIP's text.
  std::string String() const;

  // A field-by-field copy; GeoIP lists and raw addresses are shared, not duplicated.
  std::shared_ptr<Metadata> Clone() const;

  IPPort AddrPort() const;
  IPPort SourceAddrPort() const;
  // The UDP endpoint of the destination; empty unless udp with DstIP set.
  std::optional<boost::asio::ip::udp::endpoint> UDPAddr() const;

  bool Valid() const { return !Host.empty() || DstIP.has_value(); }
  bool Resolved() const { return DstIP.has_value(); }
  bool SourceValid() const { return SrcPort != 0 && SrcIP.has_value(); }
  // The name domain rules match: SniffHost when found, else Host.
  const std::string& RuleHost() const { return SniffHost.empty() ? Host : SniffHost; }
  // SOCKS5 address type of the destination: 3 domain, 1 IPv4, 4 IPv6.
  int AddrType() const;

  // The record to dial with: for redir-host and hosts records with DstIP set, a copy
  // without Host; otherwise `self` unchanged.
  static std::shared_ptr<Metadata> Pure(const std::shared_ptr<Metadata>& self);

  // Sets the destination from a "host:port" text. Fails only when the text cannot be split
  // (the record is then unchanged); a bad port becomes 0.
  Error SetRemoteAddress(std::string_view rawAddress);
  // Sets the destination from an address object (null: nothing changes).
  Error SetRemoteAddr(const std::shared_ptr<const NetAddr>& addr);

  // Exchanges source and destination IPs, ports, ASN texts and GeoIP lists.
  void SwapSrcDst();
};

// The connection-list JSON form: 25 keys in field order, ports as strings, enumerations as
// their texts, unset addresses as "", raw addresses left out.
void to_json(nlohmann::ordered_json& j, const Metadata& m);

// Splits "host:port" / "[v6]:port" at the last colon; errors name the address.
Error SplitHostPort(std::string_view hostport, std::string& host, std::string& port);

}  // namespace tarsel::constant
