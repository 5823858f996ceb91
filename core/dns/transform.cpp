#include "dns/transform.h"

#include <charconv>

#include "dns/cache.h"
#include "dns/dhcp_client.h"
#include "dns/doh_client.h"
#include "dns/doq_client.h"
#include "dns/dot_client.h"
#include "dns/overlay_client.h"
#include "dns/system_client.h"
#include "log/log.h"

namespace tarsel::dns {

namespace {

std::optional<Prefix> ParsePrefix(const std::string& text) {
  boost::system::error_code ec;
  auto slash = text.find('/');
  std::string host = text.substr(0, slash);
  if (auto pct = host.find('%'); pct != std::string::npos && slash == std::string::npos)
    host = host.substr(0, pct);
  auto addr = boost::asio::ip::make_address(host, ec);
  if (ec) return std::nullopt;
  int max = addr.is_v4() ? 32 : 128;
  int bits = max;
  if (slash != std::string::npos) {
    std::string digits = text.substr(slash + 1);
    auto [p, err] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
    if (err != std::errc() || p != digits.data() + digits.size() || digits.empty() || bits < 0 ||
        bits > max)
      return std::nullopt;
  }
  return Prefix{addr, static_cast<uint8_t>(bits)};
}

bool IsWrapperKey(const std::string& key) {
  return key == "disable-ipv4" || key == "disable-ipv6" || key == "ecs" || key == "ecs-override" ||
         key.starts_with("disable-qtype-");
}

}  // namespace

awaitable<Result<Message>> clientWithDisableTypes::ExchangeContext(const Message& msg) {
  for (const auto& q : msg.question) {
    if (disableTypes_.contains(q.qtype)) co_return handleMsgWithEmptyAnswer(msg);
  }
  auto answer = co_await inner_->ExchangeContext(msg);
  if (!answer) co_return answer;
  auto drop = [&](const ResourceRecord& rr) { return disableTypes_.contains(rr.rrtype); };
  std::erase_if(answer->answer, drop);
  std::erase_if(answer->ns, drop);
  std::erase_if(answer->extra, drop);
  co_return answer;
}

awaitable<Result<Message>> clientWithEdns0Subnet::ExchangeContext(const Message& msg) {
  Message copy = msg;
  setEdns0Subnet(copy, ecsPrefix_, ecsOverride_);
  co_return co_await inner_->ExchangeContext(copy);
}

ClientPtr wrapClientWithEdns0Subnet(ClientPtr c, const Params& params) {
  auto it = params.find("ecs");
  if (it == params.end() || it->second.empty()) return c;
  auto prefix = ParsePrefix(it->second);
  if (!prefix) {
    log::Warnln("DNS [%s] config with invalid ecs: %s", c->Address(), it->second);
    return c;
  }
  log::Debugln("DNS [%s] config with ecs: %s", c->Address(),
               prefix->addr.to_string() + "/" + std::to_string(prefix->bits));
  auto ov = params.find("ecs-override");
  bool override = ov != params.end() && ov->second == "true";
  return std::make_shared<clientWithEdns0Subnet>(std::move(c), *prefix, override);
}

ClientPtr wrapClientWithDisableTypes(ClientPtr c, const Params& params) {
  std::set<uint16_t> types;
  for (const auto& [key, value] : params) {
    if (value != "true") continue;
    if (key == "disable-ipv4") types.insert(component::dns::message::type::kA);
    if (key == "disable-ipv6") types.insert(component::dns::message::type::kAAAA);
    if (key.starts_with("disable-qtype-")) {
      std::string_view digits = std::string_view(key).substr(14);
      uint16_t t = 0;
      auto [p, err] = std::from_chars(digits.data(), digits.data() + digits.size(), t);
      // Any 16-bit type is known: unmodelled types travel as raw data.
      if (err == std::errc() && p == digits.data() + digits.size() && !digits.empty())
        types.insert(t);
    }
  }
  if (types.empty()) return c;
  return std::make_shared<clientWithDisableTypes>(std::move(c), std::move(types));
}

ClientPtr rewrapClient(ClientPtr c, const Params& params) {
  while (auto w = std::dynamic_pointer_cast<wrappingClient>(c))
    c = w->Unwrap();
  return wrapClientWithDisableTypes(wrapClientWithEdns0Subnet(std::move(c), params), params);
}

std::vector<ClientPtr> transform(const std::vector<NameServer>& servers,
                                 std::shared_ptr<component::resolver::Resolver> r) {
  std::vector<ClientPtr> clients;
  for (const auto& s : servers) {
    ClientPtr c;
    if (s.Net == "rcode") {
      auto r = newRCodeClient(s.Addr);
      if (!r) {
        log::Warnln("[DNS] %s", r.error().text());
        continue;
      }
      c = *r;
    } else if (s.Net == "system") {
      c = std::make_shared<systemClient>();
    } else if (s.Net == "tls") {
      c = newDoTClient(s.Addr, r, s.Params, s.ProxyAdapter, s.ProxyName);
    } else if (s.Net == "https") {
      c = newDoHClient(s.Addr, r, s.PreferH3, s.Params, s.ProxyAdapter, s.ProxyName);
    } else if (s.Net == "dhcp") {
      c = std::make_shared<dhcpClient>(s.Addr);
    } else if (s.Net == "easytier") {
      c = newEasyTierDNSClient(s.Addr);
    } else if (s.Net == "tailscale") {
      c = newTailscaleDNSClient(s.Addr);
    } else if (s.Net == "quic") {
      c = newDoQ(s.Addr, r, s.Params, s.ProxyAdapter, s.ProxyName);
    } else {
      c = newClient(s.Addr, r, s.Net, s.Params, s.ProxyAdapter, s.ProxyName);
    }
    clients.push_back(rewrapClient(std::move(c), s.Params));
  }
  return clients;
}

bool transportEqual(const NameServer& a, const NameServer& b) {
  if (a.Net != b.Net || a.Addr != b.Addr || a.ProxyName != b.ProxyName ||
      a.ProxyAdapter != b.ProxyAdapter || a.PreferH3 != b.PreferH3)
    return false;
  auto covered = [](const Params& x, const Params& y) {
    for (const auto& [k, v] : x) {
      if (IsWrapperKey(k)) continue;
      auto it = y.find(k);
      if (it == y.end() || it->second != v) return false;
    }
    return true;
  };
  return covered(a.Params, b.Params) && covered(b.Params, a.Params);
}

std::vector<ClientPtr> ClientCache::Clients(const std::vector<NameServer>& servers) {
  std::vector<ClientPtr> out;
  for (const auto& s : servers) {
    const std::pair<NameServer, ClientPtr>* equal = nullptr;
    ClientPtr transport;
    for (const auto& pair : pairs_) {
      if (pair.first.Equal(s)) {
        equal = &pair;
        break;
      }
      if (!transport && pair.second && transportEqual(pair.first, s)) transport = pair.second;
    }
    if (equal) {
      // A server that could not be made was reported once and stays left out.
      if (equal->second) out.push_back(equal->second);
      continue;
    }
    ClientPtr c;
    if (transport) {
      c = rewrapClient(transport, s.Params);
    } else {
      auto made = transform({s}, resolver_);
      if (!made.empty()) c = made.front();
    }
    pairs_.emplace_back(s, c);
    if (c) out.push_back(c);
  }
  return out;
}

}  // namespace tarsel::dns
