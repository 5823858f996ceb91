// Windows: the adapter's addresses and routes through the IP Helper API, its DNS server in the
// registry, and strict-route as Windows Filtering Platform filters in a dynamic session, which
// the system removes when the session is closed or the process ends (so a crashed run leaves
// none behind). Routes and addresses go with the adapter. The Linux routing-table and rule
// numbers, user-id and port ranges have no counterpart here.
#include <winsock2.h>

#include <ws2tcpip.h>

#include <fwpmu.h>
#include <iphlpapi.h>
#include <rpc.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/tundevice/route_subtract.h"
#include "platform/tundevice/routing.h"
#include "platform/wintext/wide_text_windows.h"

namespace platform::tundevice {

namespace {

constexpr wchar_t kFilterName[] = L"Oskel";

// Values of the Windows SDK that MinGW's headers lack.
constexpr UINT32 kSessionFlagDynamic = 0x00000001;
constexpr GUID kLayerAleAuthConnectV4 = {
    0xc38d57d1, 0x05a7, 0x4c33, {0x90, 0x4f, 0x7f, 0xbc, 0xee, 0xe6, 0x0e, 0x82}};
constexpr GUID kLayerAleAuthConnectV6 = {
    0x4a72393b, 0x319f, 0x44bc, {0x84, 0xc3, 0xba, 0x54, 0xdc, 0xb3, 0xb6, 0xb4}};
constexpr GUID kConditionAleAppId = {
    0xd78e1e87, 0x8644, 0x4ea5, {0x94, 0x37, 0xd8, 0x09, 0xec, 0xef, 0xc9, 0x71}};
constexpr GUID kConditionIpLocalInterface = {
    0x4cd62a49, 0x59c3, 0x4969, {0xb7, 0xf3, 0xbd, 0xa5, 0xd3, 0x28, 0x90, 0xa4}};
constexpr GUID kConditionIpRemotePort = {
    0xc35a604d, 0xd22b, 0x4e1a, {0x91, 0xb4, 0x68, 0xf6, 0x74, 0xee, 0x67, 0x4b}};

std::string Failed(const char* what, DWORD code) {
  return std::string(what) + ": error " + std::to_string(code);
}

bool IsV6(const IpPrefix& p) {
  return p.address.size() == 16;
}

SOCKADDR_INET SocketAddress(const std::vector<uint8_t>& address) {
  SOCKADDR_INET out{};
  if (address.size() == 16) {
    out.Ipv6.sin6_family = AF_INET6;
    std::memcpy(&out.Ipv6.sin6_addr, address.data(), 16);
  } else {
    out.Ipv4.sin_family = AF_INET;
    std::memcpy(&out.Ipv4.sin_addr, address.data(), 4);
  }
  return out;
}

DWORD AddAddress(const NET_LUID& luid, const IpPrefix& p) {
  MIB_UNICASTIPADDRESS_ROW row;
  InitializeUnicastIpAddressEntry(&row);
  row.InterfaceLuid = luid;
  row.Address = SocketAddress(p.address);
  row.OnLinkPrefixLength = static_cast<UINT8>(p.bits);
  row.DadState = IpDadStatePreferred;
  const DWORD e = CreateUnicastIpAddressEntry(&row);
  return e == ERROR_OBJECT_ALREADY_EXISTS ? NO_ERROR : e;
}

DWORD AddRoute(const NET_LUID& luid, const IpPrefix& p) {
  MIB_IPFORWARD_ROW2 row;
  InitializeIpForwardEntry(&row);
  row.InterfaceLuid = luid;
  row.DestinationPrefix.Prefix = SocketAddress(p.address);
  row.DestinationPrefix.PrefixLength = static_cast<UINT8>(p.bits);
  row.NextHop = SocketAddress(std::vector<uint8_t>(p.address.size(), 0));  // on-link
  row.Metric = 0;
  row.Protocol = static_cast<NL_ROUTE_PROTOCOL>(MIB_IPPROTO_NETMGMT);
  const DWORD e = CreateIpForwardEntry2(&row);
  return e == ERROR_OBJECT_ALREADY_EXISTS ? NO_ERROR : e;
}

// The fixed interface metric 0, so that the device's routes win over equal ones elsewhere.
DWORD SetMetricZero(const NET_LUID& luid, ADDRESS_FAMILY family) {
  MIB_IPINTERFACE_ROW row;
  InitializeIpInterfaceEntry(&row);
  row.Family = family;
  row.InterfaceLuid = luid;
  if (DWORD e = GetIpInterfaceEntry(&row); e != NO_ERROR) return e;
  row.UseAutomaticMetric = FALSE;
  row.Metric = 0;
  if (family == AF_INET) row.SitePrefixLength = 0;
  return SetIpInterfaceEntry(&row);
}

// The address after `address` (the device's DNS server: the stack answers DNS sent there).
std::string NextAddressText(std::vector<uint8_t> address) {
  for (size_t i = address.size(); i-- > 0;)
    if (++address[i] != 0) break;
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(address.size() == 16 ? AF_INET6 : AF_INET, address.data(), text, sizeof(text));
  return text;
}

DWORD SetDnsServer(const NET_LUID& luid, bool v6, const std::string& server) {
  GUID guid;
  if (DWORD e = ConvertInterfaceLuidToGuid(&luid, &guid); e != NO_ERROR) return e;
  wchar_t guid_text[64] = {};
  StringFromGUID2(guid, guid_text, 64);
  const std::wstring key =
      std::wstring(v6 ? L"SYSTEM\\CurrentControlSet\\Services\\Tcpip6\\Parameters\\Interfaces\\"
                      : L"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\") +
      guid_text;
  const std::wstring value = wintext::WidenUtf8(server);
  return static_cast<DWORD>(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"NameServer", REG_SZ,
                                            value.c_str(),
                                            static_cast<DWORD>((value.size() + 1) * 2)));
}

// The resolver cache may hold answers given before the device took the routes.
void FlushDnsCache() {
  HMODULE dnsapi = LoadLibraryExW(L"dnsapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (dnsapi == nullptr) return;
  using FlushFn = BOOL(WINAPI*)();
  if (auto flush = reinterpret_cast<FlushFn>(
          reinterpret_cast<void*>(GetProcAddress(dnsapi, "DnsFlushResolverCache"))))
    flush();
  FreeLibrary(dnsapi);
}

// The strict-route filter sessions of the running devices, by rule priority (one per device).
std::mutex& FilterMutex() {
  static std::mutex mu;
  return mu;
}
std::map<int, HANDLE>& FilterSessions() {
  static std::map<int, HANDLE> sessions;
  return sessions;
}

class FilterSession {
 public:
  DWORD Open() {
    FWPM_SESSION0 session{};
    session.displayData.name = const_cast<wchar_t*>(kFilterName);
    session.flags = kSessionFlagDynamic;
    if (DWORD e = FwpmEngineOpen0(nullptr, RPC_C_AUTHN_WINNT, nullptr, &session, &engine_);
        e != ERROR_SUCCESS)
      return e;
    UuidCreate(&sublayer_.subLayerKey);
    sublayer_.displayData.name = const_cast<wchar_t*>(kFilterName);
    sublayer_.weight = 0xffff;
    return FwpmSubLayerAdd0(engine_, &sublayer_, nullptr);
  }
  DWORD Add(const GUID& layer, FWP_ACTION_TYPE action, UINT8 weight,
            std::vector<FWPM_FILTER_CONDITION0> conditions) {
    FWPM_FILTER0 filter{};
    filter.displayData.name = const_cast<wchar_t*>(kFilterName);
    filter.layerKey = layer;
    filter.subLayerKey = sublayer_.subLayerKey;
    filter.weight.type = FWP_UINT8;
    filter.weight.uint8 = weight;
    filter.action.type = action;
    filter.numFilterConditions = static_cast<UINT32>(conditions.size());
    filter.filterCondition = conditions.empty() ? nullptr : conditions.data();
    UINT64 id = 0;
    return FwpmFilterAdd0(engine_, &filter, nullptr, &id);
  }
  HANDLE Release() {
    HANDLE h = engine_;
    engine_ = nullptr;
    return h;
  }
  ~FilterSession() {
    if (engine_ != nullptr) FwpmEngineClose0(engine_);
  }

 private:
  HANDLE engine_ = nullptr;
  FWPM_SUBLAYER0 sublayer_{};
};

// Lets the engine's own process through, allows traffic on the device, blocks IPv6 when the
// device has no IPv6 address and blocks DNS (port 53) on every other interface.
std::string AddStrictFilters(const RoutingSettings& s, const NET_LUID& luid, bool has_v6) {
  FilterSession session;
  if (DWORD e = session.Open(); e != ERROR_SUCCESS) return Failed("open filter engine", e);

  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  FWP_BYTE_BLOB* app_id = nullptr;
  if (DWORD e = FwpmGetAppIdFromFileName0(path, &app_id); e != ERROR_SUCCESS)
    return Failed("find own program", e);
  UINT64 luid_value = luid.Value;

  FWPM_FILTER_CONDITION0 own{};
  own.fieldKey = kConditionAleAppId;
  own.matchType = FWP_MATCH_EQUAL;
  own.conditionValue.type = FWP_BYTE_BLOB_TYPE;
  own.conditionValue.byteBlob = app_id;
  FWPM_FILTER_CONDITION0 on_device{};
  on_device.fieldKey = kConditionIpLocalInterface;
  on_device.matchType = FWP_MATCH_EQUAL;
  on_device.conditionValue.type = FWP_UINT64;
  on_device.conditionValue.uint64 = &luid_value;
  FWPM_FILTER_CONDITION0 dns{};
  dns.fieldKey = kConditionIpRemotePort;
  dns.matchType = FWP_MATCH_EQUAL;
  dns.conditionValue.type = FWP_UINT16;
  dns.conditionValue.uint16 = 53;

  DWORD e = ERROR_SUCCESS;
  for (const GUID* layer : {&kLayerAleAuthConnectV4, &kLayerAleAuthConnectV6}) {
    const bool v6_layer = layer == &kLayerAleAuthConnectV6;
    if (e == ERROR_SUCCESS) e = session.Add(*layer, FWP_ACTION_PERMIT, 15, {own});
    if (e == ERROR_SUCCESS) e = session.Add(*layer, FWP_ACTION_PERMIT, 14, {on_device});
    if (e == ERROR_SUCCESS && v6_layer && !has_v6)
      e = session.Add(*layer, FWP_ACTION_BLOCK, 13, {});
    if (e == ERROR_SUCCESS) e = session.Add(*layer, FWP_ACTION_BLOCK, 12, {dns});
  }
  FwpmFreeMemory0(reinterpret_cast<void**>(&app_id));
  if (e != ERROR_SUCCESS) return Failed("add filter", e);
  std::lock_guard lock(FilterMutex());
  auto& held = FilterSessions()[s.rule_priority];
  if (held != nullptr) FwpmEngineClose0(held);
  held = session.Release();
  return {};
}

}  // namespace

std::string ConfigureRouting(const RoutingSettings& s) {
  NET_LUID luid;
  const std::wstring alias = wintext::WidenUtf8(s.device);
  if (DWORD e = ConvertInterfaceAliasToLuid(alias.c_str(), &luid); e != NO_ERROR)
    return Failed("find device", e);
  const IpPrefix* first[2] = {nullptr, nullptr};  // IPv4, IPv6
  for (const IpPrefix& p : s.addresses) {
    if (DWORD e = AddAddress(luid, p); e != NO_ERROR) return Failed("add address", e);
    if (first[IsV6(p)] == nullptr) first[IsV6(p)] = &p;
  }
  if (!s.auto_route) return {};
  for (int v6 = 0; v6 < 2; ++v6) {
    if (first[v6] == nullptr) continue;
    if (DWORD e = SetMetricZero(luid, v6 ? AF_INET6 : AF_INET); e != NO_ERROR)
      return Failed("set interface metric", e);
    std::vector<IpPrefix> routes;
    for (const IpPrefix& p : s.routes)
      if (IsV6(p) == (v6 == 1)) routes.push_back(p);
    if (routes.empty()) routes.push_back({std::vector<uint8_t>(v6 ? 16 : 4, 0), 0});
    for (const IpPrefix& p : SubtractPrefixes(routes, s.excluded))
      if (DWORD e = AddRoute(luid, p); e != NO_ERROR) return Failed("add route", e);
    if (DWORD e = SetDnsServer(luid, v6 == 1, NextAddressText(first[v6]->address)); e != NO_ERROR)
      return Failed("set dns server", e);
  }
  FlushDnsCache();
  if (s.strict_route) return AddStrictFilters(s, luid, first[1] != nullptr);
  return {};
}

// The filters cover every interface but the device at once; nothing follows the links.
std::string UpdateInterfaceRules(const RoutingSettings&, std::vector<std::string>&) {
  return {};
}

std::string DefaultRouteInterface(const std::string& skip) {
  PMIB_IPFORWARD_TABLE2 table = nullptr;
  if (GetIpForwardTable2(AF_INET, &table) != NO_ERROR) return {};
  std::string best;
  ULONG best_metric = ~0ul;
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    const MIB_IPFORWARD_ROW2& row = table->Table[i];
    if (row.DestinationPrefix.PrefixLength != 0) continue;
    MIB_IPINTERFACE_ROW iface;
    InitializeIpInterfaceEntry(&iface);
    iface.Family = AF_INET;
    iface.InterfaceLuid = row.InterfaceLuid;
    if (GetIpInterfaceEntry(&iface) != NO_ERROR || !iface.Connected) continue;
    wchar_t alias[IF_MAX_STRING_SIZE + 1] = {};
    if (ConvertInterfaceLuidToAlias(&row.InterfaceLuid, alias, IF_MAX_STRING_SIZE) != NO_ERROR)
      continue;
    const std::string name = wintext::NarrowUtf16(alias);
    const ULONG metric = row.Metric + iface.Metric;
    if (name == skip || metric >= best_metric) continue;
    best = name;
    best_metric = metric;
  }
  FreeMibTable(table);
  return best;
}

// Routes, addresses and the DNS server go with the adapter; the filters go here.
std::string RemoveRouting(int, int rule_priority) {
  std::lock_guard lock(FilterMutex());
  auto it = FilterSessions().find(rule_priority);
  if (it == FilterSessions().end()) return {};
  const DWORD e = FwpmEngineClose0(it->second);
  FilterSessions().erase(it);
  return e == ERROR_SUCCESS ? std::string() : Failed("remove filters", e);
}

}  // namespace platform::tundevice
