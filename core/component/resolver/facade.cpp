/*
 * Free functions that forward to the currently installed resolvers and host mapper, and that keep
 * two settings of their own: the IP4P switch and the system DNS blacklist. A mapper function loads
 * the global once and tests that copy, so the null check and the call see the same mapper; without
 * one it returns nothing, false or success. Cache and connection resets go to both resolvers on
 * detached threads.
 */
#include <cstdlib>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "component/resolver/resolver.h"
#include "log/log.h"

namespace tarsel::component::resolver {

namespace {

// Matching is exact: "True" and "t" count, while "tRUE", "yes" or an unset variable give false.
bool EnvFlag(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return false;
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  for (auto t : kTrue) {
    if (t == value) return true;
  }
  return false;
}

std::atomic<bool> ip4pEnable{false};

std::mutex blacklistMu;
// Built on first use; callers hold blacklistMu for as long as they touch the returned set.
std::set<std::string, std::less<>>& Blacklist() {
  static std::set<std::string, std::less<>> set;
  return set;
}

// Runs `work` on the resolver in a task of its own; the caller does not wait.
void InBackground(std::shared_ptr<Resolver> r, void (Resolver::*work)()) {
  if (!r) return;
  // The thread owns a reference, so the resolver stays alive until the work ends even if the
  // global is replaced meanwhile.
  std::thread([r = std::move(r), work] { ((*r).*work)(); }).detach();
}

}  // namespace

const bool DisableSystemHosts = EnvFlag("DISABLE_SYSTEM_HOSTS");

std::optional<std::string> FindHostByIP(const address& ip) {
  if (auto mapper = DefaultHostMapper.load()) return mapper->FindHostByIP(ip);
  return std::nullopt;
}

bool MappingEnabled() {
  auto mapper = DefaultHostMapper.load();
  return mapper && mapper->MappingEnabled();
}

bool IsFakeIP(const address& ip) {
  auto mapper = DefaultHostMapper.load();
  return mapper && mapper->IsFakeIP(ip);
}

Error FlushFakeIP() {
  if (auto mapper = DefaultHostMapper.load()) return mapper->FlushFakeIP();
  return {};
}

void StoreFakePoolState() {
  if (auto mapper = DefaultHostMapper.load()) mapper->StoreFakePoolState();
}

void ClearCache() {
  InBackground(DefaultResolver.load(), &Resolver::ClearCache);
  InBackground(SystemResolver.load(), &Resolver::ClearCache);
}

void ResetConnection() {
  InBackground(DefaultResolver.load(), &Resolver::ResetConnection);
  InBackground(SystemResolver.load(), &Resolver::ResetConnection);
}

void SetIP4PEnable(bool enable) {
  ip4pEnable.store(enable);
}

std::pair<address, std::string> LookupIP4P(const address& ip, std::string port) {
  if (!ip4pEnable.load() || !ip.is_v6()) return {ip, std::move(port)};
  auto b = ip.to_v6().to_bytes();
  if (b[0] != 0x20 || b[1] != 0x01 || b[2] != 0x00 || b[3] != 0x00) return {ip, std::move(port)};
  address v4 = boost::asio::ip::address_v4({b[12], b[13], b[14], b[15]});
  std::string converted_port = std::to_string((unsigned{b[10]} << 8) | b[11]);
  log::Debugln("Convert IP4P address %s to %s", ip.to_string(),
               v4.to_string() + ":" + converted_port);
  return {v4, converted_port};
}

void AddSystemDnsBlacklist(const std::vector<std::string>& addresses) {
  std::lock_guard guard(blacklistMu);
  for (const auto& a : addresses)
    Blacklist().insert(a);
}

void RemoveSystemDnsBlacklist(const std::vector<std::string>& addresses) {
  std::lock_guard guard(blacklistMu);
  for (const auto& a : addresses)
    Blacklist().erase(a);
}

// One listed address is enough. Entries are compared as text, so two spellings of the same address
// are different entries.
bool IsSystemDnsBlacklisted(const std::vector<std::string>& addresses) {
  std::lock_guard guard(blacklistMu);
  for (const auto& a : addresses) {
    if (Blacklist().count(a)) return true;
  }
  return false;
}

}  // namespace tarsel::component::resolver
