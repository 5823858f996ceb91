// "tuic", "hysteria" and "hysteria2" share links (with the "hy2" and "+realm" forms).
#include "adapter/convert/quic_links.h"
#include "adapter/convert/link_entry.h"

namespace tarsel::adapter::convert {

void ConvertTuic(Conversion& c, std::string_view line) {
  Result<URL> url = ParseURL(line);
  if (!url) return;
  const QueryValues query = ParseQuery(url->raw_query);

  Value entry = NewLinkEntry(uniqueName(c.names, url->fragment), "tuic", Text(url->Hostname()),
                             Text(url->Port()));
  entry.Set("udp", Value::Bool(true));
  if (url->has_password) {
    entry.Set("uuid", Text(url->username));
    entry.Set("password", Text(url->password));
  } else {
    entry.Set("token", Text(url->username));
  }
  if (std::string cc = QueryGet(query, "congestion_control"); !cc.empty()) {
    entry.Set("congestion-controller", Text(cc));
  }
  if (std::string alpn = QueryGet(query, "alpn"); !alpn.empty()) {
    entry.Set("alpn", SplitList(alpn));
  }
  if (std::string sni = QueryGet(query, "sni"); !sni.empty()) entry.Set("sni", Text(sni));
  if (QueryGet(query, "disable_sni") == "1") entry.Set("disable-sni", Value::Bool(true));
  if (std::string mode = QueryGet(query, "udp_relay_mode"); !mode.empty()) {
    entry.Set("udp-relay-mode", Text(mode));
  }
  c.Add(std::move(entry));
}

void ConvertHysteria(Conversion& c, std::string_view line) {
  Result<URL> url = ParseURL(line);
  if (!url) return;
  const QueryValues query = ParseQuery(url->raw_query);
  const auto firstOf = [&](std::string_view key, std::string_view fallback) {
    std::string value = QueryGet(query, key);
    return value.empty() ? QueryGet(query, fallback) : value;
  };

  Value entry = NewLinkEntry(uniqueName(c.names, url->fragment), "hysteria", Text(url->Hostname()),
                             Text(url->Port()));
  entry.Set("sni", Text(QueryGet(query, "peer")));
  entry.Set("obfs", Text(QueryGet(query, "obfs")));
  if (std::string alpn = QueryGet(query, "alpn"); !alpn.empty()) {
    entry.Set("alpn", SplitList(alpn));
  }
  entry.Set("auth_str", Text(QueryGet(query, "auth")));
  entry.Set("protocol", Text(QueryGet(query, "protocol")));
  entry.Set("up", Text(firstOf("up", "upmbps")));
  entry.Set("down", Text(firstOf("down", "downmbps")));
  entry.Set("skip-cert-verify", Value::Bool(ParseBool(QueryGet(query, "insecure"))));
  c.Add(std::move(entry));
}

std::pair<std::string, std::string> splitHysteria2Ports(std::string_view link) {
  const std::pair<std::string, std::string> unchanged{std::string(link), ""};
  const size_t scheme_end = link.find("://");
  if (scheme_end == std::string_view::npos) return unchanged;
  const size_t authority_start = scheme_end + 3;
  const size_t authority_end = link.find_first_of("/?#", authority_start);
  const std::string_view authority = link.substr(authority_start, authority_end - authority_start);
  const size_t at = authority.rfind('@');
  const size_t host_start = at == std::string_view::npos ? 0 : at + 1;
  const std::string_view host = authority.substr(host_start);
  if (host.find(']') != std::string_view::npos) return unchanged;
  const size_t colon = host.rfind(':');
  if (colon == std::string_view::npos) return unchanged;
  const std::string_view ports = host.substr(colon + 1);
  if (ports.find_first_of(",-") == std::string_view::npos) return unchanged;
  const std::string_view first = ports.substr(0, ports.find_first_of(",-"));
  if (first.empty()) return unchanged;
  // Rebuild: everything up to the port list, the first port, everything after the authority.
  const size_t ports_start = authority_start + host_start + colon + 1;
  std::string rebuilt(link.substr(0, ports_start));
  rebuilt += first;
  if (authority_end != std::string_view::npos) rebuilt += link.substr(authority_end);
  return {rebuilt, std::string(ports)};
}

void ConvertHysteria2(Conversion& c, std::string_view scheme, std::string_view line) {
  const bool realm = scheme.ends_with("+realm");
  const auto [link, ports] = splitHysteria2Ports(line);
  Result<URL> url = ParseURL(link);
  if (!url) return;
  const QueryValues query = ParseQuery(url->raw_query);

  const std::string port = url->Port();
  Value entry = NewLinkEntry(uniqueName(c.names, url->fragment), "hysteria2", Text(url->Hostname()),
                             Text(port.empty() ? "443" : port));
  if (!ports.empty()) entry.Set("ports", Text(ports));
  entry.Set("obfs", Text(QueryGet(query, "obfs")));
  entry.Set("obfs-password", Text(QueryGet(query, "obfs-password")));
  entry.Set("sni", Text(QueryGet(query, "sni")));
  entry.Set("skip-cert-verify", Value::Bool(ParseBool(QueryGet(query, "insecure"))));
  if (std::string alpn = QueryGet(query, "alpn"); !alpn.empty()) {
    entry.Set("alpn", SplitList(alpn));
  }
  entry.Set("fingerprint", Text(QueryGet(query, "pinSHA256")));
  entry.Set("down", Text(QueryGet(query, "down")));
  entry.Set("up", Text(QueryGet(query, "up")));

  if (realm) {
    Value opts = Value::MakeMap();
    opts.Set("enable", Value::Bool(true));
    opts.Set("server-url", Text("https://" + url->host));
    const std::string token = PathUnescape(url->EscapedUserInfo()).value_or("");
    if (!token.empty()) opts.Set("token", Text(token));
    std::string_view path = url->path;
    if (path.starts_with('/')) path.remove_prefix(1);
    if (!path.empty()) opts.Set("realm-id", Text(std::string(path)));
    if (auto stun = query.find("stun"); stun != query.end() && !stun->second.empty()) {
      Value servers = Value::MakeList();
      for (const std::string& s : stun->second)
        servers.AsList().push_back(Text(s));
      opts.Set("stun-servers", std::move(servers));
    }
    entry.Set("realm-opts", std::move(opts));
    if (std::string auth = QueryGet(query, "auth"); !auth.empty()) {
      entry.Set("password", Text(auth));
    }
  } else if (std::string password = url->EscapedUserInfo(); !password.empty()) {
    entry.Set("password", Text(password));
  }
  c.Add(std::move(entry));
}

}  // namespace tarsel::adapter::convert
