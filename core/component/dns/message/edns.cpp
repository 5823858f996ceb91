/*
 * Finds and edits the EDNS0 data of a message: the OPT record in its additional section and the
 * client-subnet option. SetEdns0 reuses the record FindOpt returns, or appends one. The subnet
 * functions work on option data alone, so putting the option into the record is left to the
 * caller.
 */
#include "component/dns/message/edns.h"

namespace tarsel::component::dns::message {

// The pointer leads into msg.extra, so adding or removing records there can leave it dangling.
const ResourceRecord* FindOpt(const Message& msg) {
  for (const auto& rr : msg.extra) {
    if (rr.rrtype == type::kOPT) return &rr;
  }
  return nullptr;
}

ResourceRecord* FindOpt(Message& msg) {
  return const_cast<ResourceRecord*>(FindOpt(static_cast<const Message&>(msg)));
}

void SetEdns0(Message& msg, uint16_t udp_size, bool dnssec_ok) {
  ResourceRecord* opt = FindOpt(msg);
  if (!opt) {
    msg.extra.push_back(MakeRecord(".", 0, OPT{}));
    opt = &msg.extra.back();
  }
  opt->rrclass = udp_size;
  // The DO bit is 0x8000 of the TTL; the version and extended response code in the upper half keep
  // their values.
  opt->ttl = dnssec_ok ? (opt->ttl | 0x8000u) : (opt->ttl & ~0x8000u);
}

std::string ClientSubnet::String() const {
  return address.to_string() + "/" + std::to_string(source_prefix) + "/" +
         std::to_string(scope_prefix);
}

std::vector<uint8_t> EncodeClientSubnet(const ClientSubnet& subnet) {
  std::vector<uint8_t> addr;
  if (subnet.address.is_v4()) {
    auto b = subnet.address.to_v4().to_bytes();
    addr.assign(b.begin(), b.end());
  } else {
    auto b = subnet.address.to_v6().to_bytes();
    addr.assign(b.begin(), b.end());
  }
  size_t prefix = std::min<size_t>(subnet.source_prefix, addr.size() * 8);
  addr.resize((prefix + 7) / 8);
  if (prefix % 8 != 0) addr.back() &= static_cast<uint8_t>(0xff << (8 - prefix % 8));
  std::vector<uint8_t> out{static_cast<uint8_t>(subnet.family >> 8),
                           static_cast<uint8_t>(subnet.family), subnet.source_prefix,
                           subnet.scope_prefix};
  out.insert(out.end(), addr.begin(), addr.end());
  return out;
}

Result<ClientSubnet> DecodeClientSubnet(std::span<const uint8_t> data) {
  if (data.size() < 4) return Error::New("dns: client subnet option too short");
  ClientSubnet s;
  s.family = static_cast<uint16_t>(data[0] << 8 | data[1]);
  s.source_prefix = data[2];
  s.scope_prefix = data[3];
  auto addr = data.subspan(4);
  if (s.family == 1) {
    if (s.source_prefix > 32 || addr.size() > 4) {
      return Error::New("dns: bad IPv4 client subnet option");
    }
    // The zeroed array supplies the address bytes the sender left out: 192, 0, 2 becomes
    // 192.0.2.0. The size check above keeps the copy inside it.
    boost::asio::ip::address_v4::bytes_type b{};
    std::copy(addr.begin(), addr.end(), b.begin());
    s.address = boost::asio::ip::address_v4(b);
  } else if (s.family == 2) {
    if (s.source_prefix > 128 || addr.size() > 16) {
      return Error::New("dns: bad IPv6 client subnet option");
    }
    boost::asio::ip::address_v6::bytes_type b{};
    std::copy(addr.begin(), addr.end(), b.begin());
    s.address = boost::asio::ip::address_v6(b);
  } else {
    return Error::New("dns: unknown client subnet family");
  }
  return s;
}

EdnsOption MakeClientSubnetOption(const ClientSubnet& subnet) {
  return EdnsOption{kEdnsClientSubnet, EncodeClientSubnet(subnet)};
}

}  // namespace tarsel::component::dns::message
