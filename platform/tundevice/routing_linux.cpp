#include "platform/tundevice/routing.h"

#include <linux/fib_rules.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace platform::tundevice {

namespace {

// One rtnetlink request: header, the fixed part, then attributes.
class Request {
 public:
  Request(uint16_t type, uint16_t flags) {
    Grow(NLMSG_HDRLEN);
    Header()->nlmsg_type = type;
    Header()->nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | NLM_F_ACK | flags);
  }
  template <class T>
  T* Body() {
    const size_t at = bytes_.size();
    Grow(NLMSG_ALIGN(sizeof(T)));
    return reinterpret_cast<T*>(bytes_.data() + at);
  }
  void Attribute(uint16_t type, const void* data, size_t size) {
    const size_t at = bytes_.size();
    Grow(RTA_ALIGN(RTA_LENGTH(size)));
    auto* rta = reinterpret_cast<rtattr*>(bytes_.data() + at);
    rta->rta_type = type;
    rta->rta_len = static_cast<uint16_t>(RTA_LENGTH(size));
    std::memcpy(RTA_DATA(rta), data, size);
  }
  void U32(uint16_t type, uint32_t v) { Attribute(type, &v, sizeof(v)); }
  std::vector<uint8_t>& Bytes() {
    Header()->nlmsg_len = static_cast<uint32_t>(bytes_.size());
    return bytes_;
  }

 private:
  nlmsghdr* Header() { return reinterpret_cast<nlmsghdr*>(bytes_.data()); }
  void Grow(size_t n) { bytes_.resize(bytes_.size() + n, 0); }
  std::vector<uint8_t> bytes_;
};

// Sends one request and answers the kernel's error number (0: done).
int Exchange(const std::vector<uint8_t>& bytes) {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return errno;
  int result = 0;
  if (::send(fd, bytes.data(), bytes.size(), 0) < 0) {
    result = errno;
  } else {
    alignas(nlmsghdr) uint8_t answer[8192];
    const ssize_t n = ::recv(fd, answer, sizeof(answer), 0);
    if (n < 0) {
      result = errno;
    } else {
      const auto* h = reinterpret_cast<const nlmsghdr*>(answer);
      if (NLMSG_OK(h, static_cast<unsigned>(n)) && h->nlmsg_type == NLMSG_ERROR)
        result = -reinterpret_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
    }
  }
  ::close(fd);
  return result;
}

int Exchange(Request& request) {
  return Exchange(request.Bytes());
}

std::string Failed(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

uint8_t Family(const IpPrefix& p) {
  return p.address.size() == 4 ? AF_INET : AF_INET6;
}

int AddAddress(int index, const IpPrefix& p) {
  Request r(RTM_NEWADDR, NLM_F_CREATE | NLM_F_REPLACE);
  auto* m = r.Body<ifaddrmsg>();
  m->ifa_family = Family(p);
  m->ifa_prefixlen = static_cast<uint8_t>(p.bits);
  m->ifa_index = static_cast<uint32_t>(index);
  if (m->ifa_family == AF_INET6) m->ifa_flags = IFA_F_NODAD;
  r.Attribute(IFA_LOCAL, p.address.data(), p.address.size());
  r.Attribute(IFA_ADDRESS, p.address.data(), p.address.size());
  return Exchange(r);
}

// A route of `table` into the device, or a throw route that sends the lookup on to the next
// rule (how an excluded prefix leaves the device's table).
int AddRoute(int index, const IpPrefix& p, int table, bool throw_route) {
  Request r(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_REPLACE);
  auto* m = r.Body<rtmsg>();
  m->rtm_family = Family(p);
  m->rtm_dst_len = static_cast<uint8_t>(p.bits);
  m->rtm_table = RT_TABLE_UNSPEC;
  m->rtm_protocol = RTPROT_BOOT;
  m->rtm_scope = throw_route ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK;
  m->rtm_type = throw_route ? RTN_THROW : RTN_UNICAST;
  if (p.bits > 0) r.Attribute(RTA_DST, p.address.data(), p.address.size());
  if (!throw_route) r.U32(RTA_OIF, static_cast<uint32_t>(index));
  r.U32(RTA_TABLE, static_cast<uint32_t>(table));
  return Exchange(r);
}

struct RuleFields {
  uint8_t family = AF_INET;
  uint8_t action = FR_ACT_TO_TBL;
  int table = 0;      // 0: none (an unreachable rule has no table)
  int priority = -1;  // -1: any, when deleting
  const IpPrefix* destination = nullptr;
  std::string out_interface;  // matches sockets bound to this interface
  const ValueRange<uint32_t>* uid = nullptr;
  const ValueRange<uint16_t>* src_port = nullptr;
  const ValueRange<uint16_t>* dst_port = nullptr;
};

RuleFields Fields(uint8_t family, uint8_t action, int table, int priority) {
  RuleFields fields;
  fields.family = family;
  fields.action = action;
  fields.table = table;
  fields.priority = priority;
  return fields;
}

int Rule(uint16_t type, const RuleFields& fields) {
  Request r(type, type == RTM_NEWRULE ? NLM_F_CREATE : 0);
  auto* m = r.Body<fib_rule_hdr>();
  m->family = fields.family;
  m->action = fields.action;
  m->table = RT_TABLE_UNSPEC;
  if (fields.destination) {
    m->dst_len = static_cast<uint8_t>(fields.destination->bits);
    if (fields.destination->bits > 0)
      r.Attribute(FRA_DST, fields.destination->address.data(), fields.destination->address.size());
  }
  if (!fields.out_interface.empty())
    r.Attribute(FRA_OIFNAME, fields.out_interface.c_str(), fields.out_interface.size() + 1);
  if (fields.uid) {
    const fib_rule_uid_range range{fields.uid->start, fields.uid->end};
    r.Attribute(FRA_UID_RANGE, &range, sizeof(range));
  }
  for (const auto& [type, ports] :
       {std::pair{FRA_SPORT_RANGE, fields.src_port}, std::pair{FRA_DPORT_RANGE, fields.dst_port}}) {
    if (!ports) continue;
    const fib_rule_port_range range{ports->start, ports->end};
    r.Attribute(static_cast<uint16_t>(type), &range, sizeof(range));
  }
  if (fields.table != 0) r.U32(FRA_TABLE, static_cast<uint32_t>(fields.table));
  if (fields.priority >= 0) r.U32(FRA_PRIORITY, static_cast<uint32_t>(fields.priority));
  return Exchange(r);
}

// Adds a rule; a family the kernel was built without (IPv6) needs none.
int AddRule(const RuleFields& fields) {
  const int e = Rule(RTM_NEWRULE, fields);
  return e == EAFNOSUPPORT && fields.family == AF_INET6 ? 0 : e;
}

// Deletes every rule like `fields`; each deletion removes one, a bound stops a kernel that keeps
// answering 0.
std::string DeleteAll(const RuleFields& fields) {
  for (int i = 0; i < 256; ++i) {
    const int e = Rule(RTM_DELRULE, fields);
    if (e == ENOENT || e == EAFNOSUPPORT) return {};
    if (e != 0) return Failed("delete rule", e);
  }
  return {};
}

// The interfaces other than the device and loopback, present now.
std::vector<std::string> OtherInterfaces(const std::string& device) {
  std::vector<std::string> names;
  struct if_nameindex* all = ::if_nameindex();
  if (!all) return names;
  for (const struct if_nameindex* i = all; i->if_index != 0; ++i)
    if (device != i->if_name && std::string_view(i->if_name) != "lo") names.push_back(i->if_name);
  ::if_freenameindex(all);
  return names;
}

std::string AddExclusionRules(const RoutingSettings& s) {
  for (const uint8_t family : {uint8_t{AF_INET}, uint8_t{AF_INET6}}) {
    const RuleFields main = Fields(family, FR_ACT_TO_TBL, RT_TABLE_MAIN, s.rule_priority);
    for (const ValueRange<uint32_t>& uid : s.exclude_uid) {
      RuleFields rule = main;
      rule.uid = &uid;
      if (int e = AddRule(rule)) return Failed("add exclude_uid rule", e);
    }
    for (const ValueRange<uint16_t>& ports : s.exclude_src_port) {
      RuleFields rule = main;
      rule.src_port = &ports;
      if (int e = AddRule(rule)) return Failed("add exclude_src_port rule", e);
    }
    for (const ValueRange<uint16_t>& ports : s.exclude_dst_port) {
      RuleFields rule = main;
      rule.dst_port = &ports;
      if (int e = AddRule(rule)) return Failed("add exclude_dst_port rule", e);
    }
  }
  return {};
}

std::string AddStrictRules(const RoutingSettings& s) {
  for (const uint8_t family : {uint8_t{AF_INET}, uint8_t{AF_INET6}}) {
    const RuleFields pass = Fields(family, FR_ACT_TO_TBL, RT_TABLE_MAIN, s.rule_priority + 1);
    for (const IpPrefix& p : s.excluded) {
      if (Family(p) != family) continue;
      RuleFields excluded = pass;
      excluded.destination = &p;
      if (int e = AddRule(excluded)) return Failed("add excluded rule", e);
    }
    // Users left out of the device are left out of its strictness too.
    RuleFields unreachable = Fields(family, FR_ACT_UNREACHABLE, 0, s.rule_priority + 2);
    if (s.include_uid.empty()) {
      if (int e = AddRule(unreachable)) return Failed("add unreachable rule", e);
    }
    for (const ValueRange<uint32_t>& uid : s.include_uid) {
      unreachable.uid = &uid;
      if (int e = AddRule(unreachable)) return Failed("add unreachable rule", e);
    }
  }
  return {};
}

// The table's routes, as the kernel lists them; the routes through the device go with it, the
// throw routes of excluded prefixes have no device and would stay.
std::vector<std::vector<uint8_t>> ListTable(int table, std::string& error) {
  std::vector<std::vector<uint8_t>> routes;
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) {
    error = Failed("list routes", errno);
    return routes;
  }
  Request r(RTM_GETROUTE, NLM_F_DUMP);
  r.Body<rtmsg>()->rtm_family = AF_UNSPEC;
  std::vector<uint8_t>& bytes = r.Bytes();
  if (::send(fd, bytes.data(), bytes.size(), 0) < 0) error = Failed("list routes", errno);
  std::vector<uint8_t> answer(32768);  // heap memory is aligned for nlmsghdr
  for (bool done = !error.empty(); !done;) {
    const ssize_t n = ::recv(fd, answer.data(), answer.size(), 0);
    if (n < 0) {
      error = Failed("list routes", errno);
      break;
    }
    size_t left = static_cast<size_t>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(answer.data()); NLMSG_OK(h, left);
         h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
        done = true;
        break;
      }
      if (h->nlmsg_type != RTM_NEWROUTE) continue;
      const auto* m = static_cast<const rtmsg*>(NLMSG_DATA(h));
      uint32_t in_table = m->rtm_table;
      int attrs = static_cast<int>(RTM_PAYLOAD(h));
      for (const rtattr* a = RTM_RTA(m); RTA_OK(a, attrs); a = RTA_NEXT(a, attrs))
        if (a->rta_type == RTA_TABLE) std::memcpy(&in_table, RTA_DATA(a), sizeof(in_table));
      if (in_table == static_cast<uint32_t>(table)) {
        const auto* begin = reinterpret_cast<const uint8_t*>(h);
        routes.emplace_back(begin, begin + h->nlmsg_len);
      }
    }
  }
  ::close(fd);
  return routes;
}

std::string FlushTable(int table) {
  std::string error;
  for (std::vector<uint8_t>& route : ListTable(table, error)) {
    auto* h = reinterpret_cast<nlmsghdr*>(route.data());
    h->nlmsg_type = RTM_DELROUTE;
    h->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    const int e = Exchange(route);
    if (e != 0 && e != ESRCH && e != ENOENT) return Failed("delete route", e);
  }
  return error;
}

}  // namespace

std::string ConfigureRouting(const RoutingSettings& s) {
  const int index = static_cast<int>(::if_nametoindex(s.device.c_str()));
  if (index == 0) return Failed("find device", errno);
  bool has[2] = {false, false};  // IPv4, IPv6
  for (const IpPrefix& p : s.addresses) {
    if (int e = AddAddress(index, p)) return Failed("add address", e);
    has[Family(p) == AF_INET6] = true;
  }
  if (!s.auto_route) return {};
  // Same priority as the table's rule but added first: the kernel keeps rules of one priority
  // in the order they came.
  if (std::string e = AddExclusionRules(s); !e.empty()) return e;
  for (int v6 = 0; v6 < 2; ++v6) {
    if (!has[v6]) continue;
    std::vector<IpPrefix> routes;
    for (const IpPrefix& p : s.routes)
      if ((Family(p) == AF_INET6) == (v6 == 1)) routes.push_back(p);
    if (routes.empty()) routes.push_back({std::vector<uint8_t>(v6 ? 16 : 4, 0), 0});
    for (const IpPrefix& p : routes)
      if (int e = AddRoute(index, p, s.table, false)) return Failed("add route", e);
    for (const IpPrefix& p : s.excluded)
      if ((Family(p) == AF_INET6) == (v6 == 1))
        if (int e = AddRoute(index, p, s.table, true)) return Failed("add excluded route", e);
    const uint8_t family = v6 ? AF_INET6 : AF_INET;
    RuleFields into = Fields(family, FR_ACT_TO_TBL, s.table, s.rule_priority);
    if (s.include_uid.empty()) {
      if (int e = Rule(RTM_NEWRULE, into)) return Failed("add rule", e);
    }
    for (const ValueRange<uint32_t>& uid : s.include_uid) {
      into.uid = &uid;
      if (int e = Rule(RTM_NEWRULE, into)) return Failed("add rule", e);
    }
  }
  if (s.strict_route) return AddStrictRules(s);
  return {};
}

std::string UpdateInterfaceRules(const RoutingSettings& s, std::vector<std::string>& ruled) {
  const std::vector<std::string> present = OtherInterfaces(s.device);
  const auto contains = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  std::vector<std::string> kept;
  std::string error;
  for (const std::string& name : ruled) {
    bool deleted = !contains(present, name);
    for (const uint8_t family : {uint8_t{AF_INET}, uint8_t{AF_INET6}}) {
      if (!deleted) break;
      RuleFields bound = Fields(family, FR_ACT_TO_TBL, RT_TABLE_MAIN, s.rule_priority + 1);
      bound.out_interface = name;
      if (int e = Rule(RTM_DELRULE, bound); e != 0 && e != ENOENT && e != EAFNOSUPPORT) {
        error = Failed("delete interface rule", e);
        deleted = false;
      }
    }
    if (!deleted) kept.push_back(name);
  }
  for (const std::string& name : present) {
    if (contains(kept, name)) continue;
    for (const uint8_t family : {uint8_t{AF_INET}, uint8_t{AF_INET6}}) {
      RuleFields bound = Fields(family, FR_ACT_TO_TBL, RT_TABLE_MAIN, s.rule_priority + 1);
      bound.out_interface = name;
      if (int e = AddRule(bound)) error = Failed("add interface rule", e);
    }
    // Kept even when half added, so that what was added is deleted with the others.
    kept.push_back(name);
  }
  ruled = std::move(kept);
  return error;
}

std::string DefaultRouteInterface(const std::string& skip) {
  // /proc/net/route lists the main table: interface, destination and mask in hex.
  FILE* f = std::fopen("/proc/net/route", "re");
  if (!f) return {};
  char line[512];
  std::string found;
  while (std::fgets(line, sizeof(line), f)) {
    char name[64];
    unsigned long destination = 1, gateway = 0, flags = 0, refs = 0, use = 0, metric = 0, mask = 1;
    if (std::sscanf(line, "%63s %lx %lx %lx %lu %lu %lu %lx", name, &destination, &gateway, &flags,
                    &refs, &use, &metric, &mask) != 8)
      continue;
    if (destination == 0 && mask == 0 && skip != name) {
      found = name;
      break;
    }
  }
  std::fclose(f);
  return found;
}

std::string RemoveRouting(int table, int rule_priority) {
  for (const uint8_t family : {uint8_t{AF_INET}, uint8_t{AF_INET6}}) {
    for (const RuleFields& fields :
         {Fields(family, FR_ACT_TO_TBL, table, -1),
          Fields(family, FR_ACT_TO_TBL, RT_TABLE_MAIN, rule_priority),
          Fields(family, FR_ACT_TO_TBL, RT_TABLE_MAIN, rule_priority + 1),
          Fields(family, FR_ACT_UNREACHABLE, 0, rule_priority + 2)}) {
      if (std::string e = DeleteAll(fields); !e.empty()) return e;
    }
  }
  return FlushTable(table);
}

}  // namespace platform::tundevice
