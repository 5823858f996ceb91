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

// Sets the metadata's address pair `ip` and `port` from `addr`, when it reads as one.
Addition WithAddrInto(common::net::conn::Addr addr, constant::IP constant::Metadata::*ip,
                      uint16_t constant::Metadata::*port) {
  return [addr = std::move(addr), ip, port](constant::Metadata& m) {
    constant::IP read_ip;
    uint16_t read_port = 0;
    if (!ReadIPPort(addr, read_ip, read_port)) return;
    m.*ip = read_ip;
    m.*port = read_port;
  };
}

}  // namespace

Addition WithSrcAddr(common::net::conn::Addr addr) {
  return WithAddrInto(std::move(addr), &constant::Metadata::SrcIP, &constant::Metadata::SrcPort);
}

Addition WithDstAddr(common::net::conn::Addr addr) {
  return [addr = std::move(addr)](constant::Metadata& m) {
    (void)m.SetRemoteAddr(constant::ToNetAddr(addr));
  };
}

Addition WithInAddr(common::net::conn::Addr addr) {
  return WithAddrInto(std::move(addr), &constant::Metadata::InIP, &constant::Metadata::InPort);
}

Addition Placeholder() {
  return [](constant::Metadata&) {};
}

}  // namespace tarsel::adapter::inbound
