/*
 * Answers interface lookups from one table built from the system's interface list. Each lookup
 * goes through GetCache, which returns the cached table while it is fresh and otherwise has Build
 * make a new one. Tables are immutable once built and shared by pointer, so a caller can go on
 * reading an old one after a rebuild or a flush. g_build_mu is taken before g_state_mu, and the
 * slow listing runs under the first alone.
 */
#include "component/iface/iface.h"

#include <boost/asio/ip/address_v6.hpp>
#include <chrono>
#include <mutex>

#include "platform/netif/interfaces.h"

namespace tarsel::component::iface {

const Error ErrIfaceNotFound = Error::New("interface not found");
const Error ErrAddrNotFound = Error::New("addr not found");

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kCacheAge = std::chrono::seconds(20);

struct Table {
  std::map<std::string, InterfacePtr> by_name;
  std::map<address, InterfacePtr> by_addr;
  // Longest-prefix match is a scan over the prefixes of up interfaces; tables are small.
  std::vector<std::pair<Prefix, InterfacePtr>> prefixes;
};

struct Cached {
  std::shared_ptr<const Table> table;
  Error err;
  Clock::time_point made;
  bool valid = false;
};

std::mutex g_build_mu;  // serialises rebuilds; waiting callers share the result
std::mutex g_state_mu;
Cached g_cached;
// Counts flushes, so that a build can tell whether one happened while it ran.
uint64_t g_generation = 0;

// Turns a raw address of 4 or 16 bytes into a prefix; another size, or a length beyond the address
// width, gives nothing.
std::optional<Prefix> ToPrefix(const platform::netif::SystemAddress& a) {
  address ip;
  int width;
  int bits = a.prefix_len;
  if (a.ip.size() == 4) {
    boost::asio::ip::address_v4::bytes_type b;
    std::copy(a.ip.begin(), a.ip.end(), b.begin());
    ip = boost::asio::ip::address_v4(b);
    width = 32;
  } else if (a.ip.size() == 16) {
    boost::asio::ip::address_v6::bytes_type b;
    std::copy(a.ip.begin(), a.ip.end(), b.begin());
    auto v6 = boost::asio::ip::address_v6(b);
    if (v6.is_v4_mapped() && bits >= 0 && bits <= 32) {
      ip = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6);
      width = 32;
    } else {
      ip = v6;  // the zone is dropped
      width = 128;
    }
  } else {
    return std::nullopt;
  }
  // A negative length selects the full width, /32 or /128, so the prefix covers that one address.
  if (bits < 0) bits = width;
  if (bits > width) return std::nullopt;
  return Prefix{ip, bits};
}

std::shared_ptr<Cached> Build() {
  auto out = std::make_shared<Cached>();
  out->made = Clock::now();
  out->valid = true;
  auto list = platform::netif::ListInterfaces();
  if (!list.error.empty()) {
    out->err = Error::New(list.error);
    return out;
  }
  auto table = std::make_shared<Table>();
  for (const auto& sys : list.interfaces) {
    // An interface whose addresses could not be read is left out altogether, so even a lookup by
    // name does not find it.
    if (!sys.addresses_ok) continue;
    auto iface = std::make_shared<Interface>();
    iface->Index = sys.index;
    iface->MTU = sys.mtu;
    iface->Name = sys.name;
    iface->HardwareAddr = sys.hardware_addr;
    iface->Flags = sys.flags;
    for (const auto& a : sys.addresses) {
      if (auto p = ToPrefix(a)) iface->Addresses.push_back(*p);
    }
    InterfacePtr shared = iface;
    table->by_name[iface->Name] = shared;
    // Interfaces that are down are kept by name only. If two up interfaces share an address, the
    // later one wins in by_addr.
    if (iface->Flags & kFlagUp) {
      for (const auto& p : iface->Addresses) {
        table->by_addr[p.addr] = shared;
        table->prefixes.emplace_back(p, shared);
      }
    }
  }
  out->table = std::move(table);
  return out;
}

Result<std::shared_ptr<const Table>> GetCache() {
  // Held through the whole build: callers that arrive meanwhile wait here and then find the fresh
  // result in the check below.
  std::lock_guard build(g_build_mu);
  uint64_t generation;
  {
    std::lock_guard lock(g_state_mu);
    if (g_cached.valid && Clock::now() - g_cached.made < kCacheAge) {
      // A failed listing is cached like a table, so it is returned for up to 20 s without asking
      // the system again.
      if (g_cached.err) return g_cached.err;
      return g_cached.table;
    }
    generation = g_generation;
  }
  auto built = Build();
  {
    std::lock_guard lock(g_state_mu);
    // A flush during the build detaches it: its callers get the result, later ones do not.
    if (generation == g_generation) g_cached = *built;
  }
  if (built->err) return built->err;
  return built->table;
}

// Returns the first address of the family whose prefix contains the destination, link-local or
// not, and otherwise the first that is not link-local. With fe80::1/64 and 2001:db8::1/64, fe80::5
// picks the former and no destination the latter.
Result<Prefix> PickAddr(const Interface& iface, const std::optional<address>& destination,
                        bool v4) {
  std::optional<Prefix> fallback;
  for (const auto& p : iface.Addresses) {
    if (p.addr.is_v4() != v4) continue;
    bool link_local = v4 ? (p.addr.to_v4().to_uint() & 0xffff0000u) == 0xa9fe0000u
                         : p.addr.to_v6().is_link_local();
    if (!link_local && !fallback) {
      fallback = p;
      if (!destination) return p;
    }
    if (destination && p.Contains(*destination)) return p;
  }
  if (fallback) return *fallback;
  return ErrAddrNotFound;
}

}  // namespace

static std::vector<uint8_t> Bytes(const address& ip) {
  if (ip.is_v4()) {
    auto b = ip.to_v4().to_bytes();
    return {b.begin(), b.end()};
  }
  auto b = ip.to_v6().to_bytes();
  return {b.begin(), b.end()};
}

bool Prefix::Contains(const address& ip) const {
  if (ip.is_v4() != addr.is_v4()) return false;
  auto a = Bytes(addr);
  auto b = Bytes(ip);
  int left = bits;
  for (size_t i = 0; i < a.size() && left > 0; ++i, left -= 8) {
    // Whole bytes compare in full, the last one by its top bits: for /20 the masks are 0xff, 0xff
    // and 0xf0. A length of 0 skips the loop and matches every address of the family.
    uint8_t mask = left >= 8 ? 0xff : static_cast<uint8_t>(0xff << (8 - left));
    if ((a[i] & mask) != (b[i] & mask)) return false;
  }
  return true;
}

std::string Prefix::String() const {
  return addr.to_string() + "/" + std::to_string(bits);
}

Result<Prefix> Interface::PickIPv4Addr(const std::optional<address>& destination) const {
  return PickAddr(*this, destination, true);
}

Result<Prefix> Interface::PickIPv6Addr(const std::optional<address>& destination) const {
  return PickAddr(*this, destination, false);
}

Result<InterfacePtr> ResolveInterface(const std::string& name) {
  auto table = GetCache();
  if (!table) return table.error();
  auto it = (*table)->by_name.find(name);
  if (it == (*table)->by_name.end()) return ErrIfaceNotFound;
  return it->second;
}

Result<InterfacePtr> ResolveInterfaceByAddr(const address& ip) {
  auto table = GetCache();
  if (!table) return table.error();
  auto exact = (*table)->by_addr.find(ip);
  if (exact != (*table)->by_addr.end()) return exact->second;
  const std::pair<Prefix, InterfacePtr>* best = nullptr;
  for (const auto& entry : (*table)->prefixes) {
    // Strictly longer, so among equal lengths the entry listed first stays.
    if (entry.first.Contains(ip) && (!best || entry.first.bits > best->first.bits)) best = &entry;
  }
  if (best) return best->second;
  return ErrIfaceNotFound;
}

Result<bool> IsLocalIp(const address& ip) {
  auto table = GetCache();
  if (!table) return table.error();
  return (*table)->by_addr.count(ip) > 0;
}

Result<std::map<std::string, InterfacePtr>> Interfaces() {
  auto table = GetCache();
  if (!table) return table.error();
  return (*table)->by_name;
}

// Does not take g_build_mu, so a flush never waits for a listing in progress.
void FlushCache() {
  std::lock_guard lock(g_state_mu);
  g_cached = Cached{};
  ++g_generation;
}

}  // namespace tarsel::component::iface
