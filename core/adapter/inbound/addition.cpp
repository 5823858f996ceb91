#include "adapter/inbound/addition.h"

#include "constant/conn_addr.h"

namespace tarsel::adapter::inbound {

void ApplyAdditions(constant::Metadata& metadata, const std::vector<Addition>& additions) {
  for (const auto& addition : additions) {
    if (addition) addition(metadata);
  }
}

Addition WithInName(std::string name) {
  return [name = std::move(name)](constant::Metadata& m) { m.InName = name; };
}

Addition WithInUser(std::string user) {
  return [user = std::move(user)](constant::Metadata& m) { m.InUser = user; };
}

Addition WithSpecialRules(std::string special_rules) {
  return [rules = std::move(special_rules)](constant::Metadata& m) { m.SpecialRules = rules; };
}

Addition WithSpecialProxy(std::string special_proxy) {
  return [proxy = std::move(special_proxy)](constant::Metadata& m) { m.SpecialProxy = proxy; };
}

namespace {

// Reads an address the way a destination is read, into a scratch record.
bool ReadIPPort(const common::net::conn::Addr& addr, constant::IP& ip, uint16_t& port) {
  constant::Metadata scratch;
  if (scratch.SetRemoteAddr(constant::ToNetAddr(addr))) return false;
  ip = scratch.DstIP;
  port = scratch.DstPort;
  return true;
}

}  // namespace

Addition WithSrcAddr(common::net::conn::Addr addr) {
  return [addr = std::move(addr)](constant::Metadata& m) {
    constant::IP ip;
    uint16_t port = 0;
    if (!ReadIPPort(addr, ip, port)) return;
    m.SrcIP = ip;
    m.SrcPort = port;
  };
}

Addition WithDstAddr(common::net::conn::Addr addr) {
  return [addr = std::move(addr)](constant::Metadata& m) {
    (void)m.SetRemoteAddr(constant::ToNetAddr(addr));
  };
}

Addition WithInAddr(common::net::conn::Addr addr) {
  return [addr = std::move(addr)](constant::Metadata& m) {
    constant::IP ip;
    uint16_t port = 0;
    if (!ReadIPPort(addr, ip, port)) return;
    m.InIP = ip;
    m.InPort = port;
  };
}

Addition Placeholder() {
  return [](constant::Metadata&) {};
}

}  // namespace tarsel::adapter::inbound
