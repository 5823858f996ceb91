/*
 * Answers DNS queries through the servers the operating system names, with fixed public servers as
 * a fallback. Each exchange asks getDnsClients for the usable clients; it rereads the system list
 * when the last good reading is too old and updates a table of clients keyed by address, under a
 * mutex. The query then goes to those clients as a batch. InstallSystemResolver puts a resolver
 * built this way into the process-wide slot.
 */
#include "dns/system_client.h"

#include <algorithm>

#include "dns/resolver.h"
#include "dns/transform.h"
#include "log/log.h"
#include "platform/sysdns/system_dns.h"

namespace tarsel::dns {

namespace {

constexpr auto kRereadAfter = std::chrono::seconds(300);
// A server missing from this many readings in a row after the first miss leaves the table.
constexpr uint32_t kKeepMissing = 12;
// Asked only when the system names no server that may be used.
constexpr const char* kFallbackServers[] = {"1.1.1.1", "8.8.8.8"};

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ",";
    out += item;
  }
  return out;
}

// The list as the debug line shows it: "[a b]".
std::string ListText(const std::vector<std::string>& servers) {
  std::string out;
  for (const auto& s : servers)
    out += (out.empty() ? "" : " ") + s;
  return "[" + out + "]";
}

}  // namespace

SystemServers ReadSystemServers() {
  platform::sysdns::ServerList list = platform::sysdns::ReadSystemDnsServers();
  SystemServers out;
  out.servers = std::move(list.servers);
  if (!list.error.empty()) out.err = Error::New(list.error);
  return out;
}

ClientPtr systemServerClient(const std::string& address) {
  NameServer ns;
  ns.Net = "udp";
  ns.Addr = (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":53";
  auto made = transform({ns}, nullptr);
  return made.empty() ? nullptr : made.front();
}

systemClient::systemClient(std::vector<ClientPtr> defaultNS, SystemServerReader reader,
                           std::function<Clock::time_point()> now)
    : defaultNS_(std::move(defaultNS)), reader_(std::move(reader)), now_(std::move(now)) {}

std::pair<std::vector<ClientPtr>, Error> systemClient::getDnsClients() const {
  std::lock_guard guard(mu_);
  Error read_err;
  const auto now = now_();
  if (!lastFlush_ || now - *lastFlush_ > kRereadAfter) {
    SystemServers read = reader_();
    if (read.err) {
      read_err = read.err;
    } else {
      log::Debugln("[DNS] system dns update to %s", ListText(read.servers));
      for (const auto& address : read.servers) {
        if (component::resolver::IsSystemDnsBlacklisted({address})) continue;
        // A known server keeps its client, even if it was missing for a while.
        if (dnsClients_.contains(address)) continue;
        if (auto c = systemServerClient(address)) dnsClients_[address] = {0, std::move(c)};
      }
      bool counted = false;
      for (auto it = dnsClients_.begin(); it != dnsClients_.end();) {
        if (std::find(read.servers.begin(), read.servers.end(), it->first) != read.servers.end()) {
          it->second.disableTimes = 0;
          counted = true;
        } else if (it->second.disableTimes > kKeepMissing) {
          // Reached at the fourteenth miss in a row: the first thirteen raise disableTimes from 0
          // to 13, the first value above 12. erase returns the next entry, so the increment below
          // must be skipped.
          it = dnsClients_.erase(it);
          continue;
        } else {
          ++it->second.disableTimes;
        }
        ++it;
      }
      // The time moves on only when the reading names a server in the table. After a failed or
      // useless reading the next call reads again at once, so misses can follow one another faster
      // than every 300 seconds.
      if (counted) lastFlush_ = now;
    }
  }
  std::vector<ClientPtr> clients;
  for (const auto& [address, entry] : dnsClients_) {
    // A server is left out from its first miss, though its entry stays in the table.
    if (entry.disableTimes == 0) clients.push_back(entry.dnsClient);
  }
  // A read error is reported only when no client is left; otherwise the known servers hide it.
  if (clients.empty()) return {{}, read_err};
  return {std::move(clients), {}};
}

size_t systemClient::KnownServers() const {
  std::lock_guard guard(mu_);
  return dnsClients_.size();
}

std::string systemClient::Address() const {
  auto [clients, err] = getDnsClients();
  std::string out = "system";
  if (clients.empty() && !defaultNS_.empty()) {
    out += "[defaultNS]";
    clients = defaultNS_;
  }
  std::vector<std::string> addresses;
  for (const auto& c : clients)
    addresses.push_back(c->Address());
  return out + "(" + Join(addresses) + ")";
}

awaitable<Result<Message>> systemClient::ExchangeContext(const Message& msg) {
  auto [clients, err] = getDnsClients();
  if (clients.empty() && !defaultNS_.empty()) {
    clients = defaultNS_;
    // The fallback servers can still answer, so a failed reading must not end the exchange.
    err = {};
  }
  if (err) co_return err;
  // getDnsClients returned copies and released the mutex, so no lock is held while this coroutine
  // is suspended.
  BatchResult r = co_await batchExchange(std::move(clients), msg);
  if (r.err) co_return r.err;
  co_return std::move(r.msg);
}

std::shared_ptr<Resolver> NewSystemResolver(SystemServerReader reader) {
  std::vector<ClientPtr> fallback;
  for (const char* address : kFallbackServers) {
    if (auto c = systemServerClient(address)) fallback.push_back(std::move(c));
  }
  auto resolver = NewResolver(Config{}).Main;
  resolver->main_ = {std::make_shared<systemClient>(std::move(fallback), std::move(reader))};
  return resolver;
}

void InstallSystemResolver() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::shared_ptr<component::resolver::Resolver> none;
    // Installs only into an empty slot, so a resolver stored there earlier stays.
    component::resolver::SystemResolver.compare_exchange_strong(none, NewSystemResolver());
  });
}

}  // namespace tarsel::dns
