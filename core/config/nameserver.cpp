#include "config/nameserver.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <boost/asio/ip/address.hpp>

#include "common/strfmt/sprintf.h"
#include "common/utils/text.h"

namespace tarsel::config {

namespace {

bool IsAddress(std::string_view text) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(std::string(text), ec);
  return !ec;
}

Error AddrError(std::string_view hostport, std::string_view why) {
  return Errorf("address %s: %s", hostport, why);
}

constexpr std::array<std::string_view, 6> kRcodes = {
    "success", "refused", "name_error", "format_error", "server_failure", "not_implemented"};

}  // namespace

Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view hostport) {
  const size_t last = hostport.rfind(':');
  if (last == std::string_view::npos) return AddrError(hostport, "missing port in address");
  std::string_view host;
  if (!hostport.empty() && hostport[0] == '[') {
    const size_t end = hostport.find(']');
    if (end == std::string_view::npos) return AddrError(hostport, "missing ']' in address");
    if (end + 1 == hostport.size()) return AddrError(hostport, "missing port in address");
    if (end + 1 != last) {
      if (hostport[end + 1] == ':') return AddrError(hostport, "too many colons in address");
      return AddrError(hostport, "missing port in address");
    }
    host = hostport.substr(1, end - 1);
  } else {
    host = hostport.substr(0, last);
    if (host.find(':') != std::string_view::npos) {
      return AddrError(hostport, "too many colons in address");
    }
  }
  if (host.find_first_of("[]") != std::string_view::npos ||
      hostport.substr(last + 1).find_first_of("[]") != std::string_view::npos) {
    return AddrError(hostport, "unexpected bracket in address");
  }
  return std::pair{std::string(host), std::string(hostport.substr(last + 1))};
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos) {
    return "[" + std::string(host) + "]:" + std::string(port);
  }
  return std::string(host) + ":" + std::string(port);
}

Result<ServerURL> ServerURL::Parse(std::string_view text) {
  ServerURL u;
  std::string_view rest = text;
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    u.Fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  const size_t colon = rest.find(':');
  if (colon == 0) return Errorf("parse %q: missing protocol scheme", text);
  if (colon != std::string_view::npos) {
    const std::string_view scheme = rest.substr(0, colon);
    const bool valid =
        std::isalpha(static_cast<unsigned char>(scheme[0])) &&
        std::all_of(scheme.begin(), scheme.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        });
    if (valid) {
      u.Scheme = common::utils::AsciiLower(scheme);
      rest = rest.substr(colon + 1);
    } else if (scheme.find('/') == std::string_view::npos) {
      return Errorf("parse %q: first path segment in URL cannot contain colon", text);
    }
  }
  if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    u.Query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    rest = rest.substr(2);
    const size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
      u.User = std::string(authority.substr(0, at));
      u.HasUser = true;
      authority = authority.substr(at + 1);
    }
    if (!authority.empty() && authority[0] == '[') {
      const size_t close = authority.find(']');
      if (close == std::string_view::npos) return Errorf("parse %q: missing ']' in host", text);
      const std::string_view after = authority.substr(close + 1);
      if (!after.empty() && after[0] != ':') {
        return Errorf("parse %q: invalid port %q after host", text, after);
      }
    }
    for (char c : authority) {
      if (static_cast<unsigned char>(c) < 0x20 || c == ' ' || c == '%' || c == '"' || c == '<' ||
          c == '>' || c == '\\' || c == '^' || c == '`' || c == '{' || c == '|' || c == '}') {
        return Errorf("parse %q: invalid character %q in host name", text, std::string(1, c));
      }
    }
    u.Host = std::string(authority);
  }
  u.Path = std::string(rest);
  return u;
}

std::string ParsePureDNSServer(std::string_view text) {
  if (text == "system") return "system://";
  if (IsAddress(text)) {
    if (text.find(':') != std::string_view::npos) return "udp://[" + std::string(text) + "]";
    return "udp://" + std::string(text);
  }
  if (text.find("://") != std::string_view::npos) return std::string(text);
  return "udp://" + std::string(text);
}

Result<std::string> HostWithDefaultPort(std::string_view host, std::string_view default_port) {
  auto split = SplitHostPort(host);
  if (!split) {
    if (split.error().text().find("missing port in address") == std::string::npos) {
      return split.error();
    }
    const std::string with_port = std::string(host) + ":" + std::string(default_port);
    split = SplitHostPort(with_port);
    if (!split) return split.error();
  }
  return JoinHostPort(split->first, split->second);
}

Result<std::vector<NameServer>> ParseNameServer(const std::vector<std::string>& servers,
                                                bool respect_rules, bool prefer_h3) {
  std::vector<NameServer> out;
  for (size_t i = 0; i < servers.size(); ++i) {
    const std::string text = ParsePureDNSServer(servers[i]);
    auto u = ServerURL::Parse(text);
    if (!u) return Errorf("DNS NameServer[%d] format error: %s", i, u.error().text());

    std::string proxy_name;
    std::map<std::string, std::string> params;
    size_t start = 0;
    while (true) {
      const size_t amp = u->Fragment.find('&', start);
      const std::string piece = u->Fragment.substr(start, amp - start);
      if (const size_t eq = piece.find('='); eq != std::string::npos) {
        params[piece.substr(0, eq)] = piece.substr(eq + 1);
      } else {
        proxy_name = piece;
      }
      if (amp == std::string::npos) break;
      start = amp + 1;
    }

    NameServer ns;
    Result<std::string> addr = std::string();
    const std::string& scheme = u->Scheme;
    if (scheme == "udp") {
      addr = HostWithDefaultPort(u->Host, "53");
    } else if (scheme == "tcp") {
      ns.Net = "tcp";
      addr = HostWithDefaultPort(u->Host, "53");
    } else if (scheme == "tls") {
      ns.Net = "tls";
      addr = HostWithDefaultPort(u->Host, "853");
    } else if (scheme == "https" || scheme == "http") {
      ns.Net = "https";
      auto host = HostWithDefaultPort(u->Host, scheme == "https" ? "443" : "80");
      if (host) {
        addr = scheme + "://" + (u->HasUser ? u->User + "@" : "") + *host + u->Path;
      } else {
        addr = host.error();
      }
    } else if (scheme == "quic") {
      ns.Net = "quic";
      addr = HostWithDefaultPort(u->Host, "853");
    } else if (scheme == "dhcp") {
      const size_t sep = text.find("://");
      const std::string rest = text.substr(sep + 3);
      if (rest == "system") {
        ns.Net = "system";
      } else {
        ns.Net = "dhcp";
        addr = rest;
      }
    } else if (scheme == "system") {
      ns.Net = "system";
    } else if (scheme == "rcode") {
      ns.Net = "rcode";
      if (std::find(kRcodes.begin(), kRcodes.end(), u->Host) == kRcodes.end()) {
        addr = Errorf("unsupported RCode type: %s", u->Host);
      } else {
        addr = u->Host;
      }
    } else if (scheme == "easytier" || scheme == "et") {
      ns.Net = "easytier";
      addr = u->Host.empty() ? Result<std::string>(Error::New("missing EasyTier proxy name"))
                             : Result<std::string>(u->Host);
    } else if (scheme == "tailscale" || scheme == "ts") {
      ns.Net = "tailscale";
      addr = u->Host.empty() ? Result<std::string>(Error::New("missing Tailscale proxy name"))
                             : Result<std::string>(u->Host);
    } else {
      return Errorf("DNS NameServer[%d] unsupport scheme: %s", i, scheme);
    }
    if (!addr) return Errorf("DNS NameServer[%d] format error: %s", i, addr.error().text());
    ns.Addr = *addr;

    if (respect_rules && proxy_name.empty()) proxy_name = "RULES";
    ns.ProxyName = proxy_name;
    ns.Params = std::move(params);
    ns.PreferH3 = prefer_h3;
    if (std::none_of(out.begin(), out.end(),
                     [&](const NameServer& kept) { return kept.Equal(ns); })) {
      out.push_back(std::move(ns));
    }
  }
  return out;
}

}  // namespace tarsel::config
