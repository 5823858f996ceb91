// "trojan" and "anytls" share links: a password-authenticated stream inside TLS.
#include "adapter/convert/link_entry.h"
#include "common/convert/user_agent.h"

namespace tarsel::adapter::convert {

void ConvertTrojan(Conversion& c, std::string_view line) {
  Result<URL> url = ParseURL(line);
  if (!url) return;
  const QueryValues query = ParseQuery(url->raw_query);

  Value entry = NewLinkEntry(uniqueName(c.names, url->fragment), "trojan", Text(url->Hostname()),
                             Text(url->Port()));
  entry.Set("password", Text(url->username));
  entry.Set("udp", Value::Bool(true));
  entry.Set("skip-cert-verify", Value::Bool(ParseBool(QueryGet(query, "allowInsecure"))));
  if (std::string sni = QueryGet(query, "sni"); !sni.empty()) entry.Set("sni", Text(sni));
  if (std::string alpn = QueryGet(query, "alpn"); !alpn.empty()) {
    entry.Set("alpn", SplitList(alpn));
  }

  const std::string network = Lower(QueryGet(query, "type"));
  if (!network.empty()) {
    entry.Set("network", Text(network));
    if (network == "ws") {
      Value headers = Value::MakeMap();
      headers.Set("User-Agent", Text(common::convert::RandUserAgent()));
      Value ws = Value::MakeMap();
      ws.Set("path", Text(QueryGet(query, "path")));
      ws.Set("headers", std::move(headers));
      entry.Set("ws-opts", std::move(ws));
    } else if (network == "grpc") {
      Value grpc = Value::MakeMap();
      grpc.Set("grpc-service-name", Text(QueryGet(query, "serviceName")));
      entry.Set("grpc-opts", std::move(grpc));
    }
  }

  std::string fingerprint = QueryGet(query, "fp");
  entry.Set("client-fingerprint", Text(fingerprint.empty() ? "chrome" : fingerprint));
  if (std::string pcs = QueryGet(query, "pcs"); !pcs.empty()) entry.Set("fingerprint", Text(pcs));
  c.Add(std::move(entry));
}

void ConvertAnyTLS(Conversion& c, std::string_view line) {
  Result<URL> url = ParseURL(line);
  if (!url) return;
  const std::string host = url->Hostname();
  const std::string port = url->Port();
  if (host.empty() || port.empty()) return;
  const QueryValues query = ParseQuery(url->raw_query);
  const std::string name = url->fragment.empty() ? host + ":" + port : url->fragment;

  Value entry = NewLinkEntry(uniqueName(c.names, name), "anytls", Text(host), Text(port));
  entry.Set("username", Text(url->username));
  entry.Set("password", Text(url->has_password ? url->password : url->username));
  entry.Set("sni", Text(QueryGet(query, "sni")));
  entry.Set("fingerprint", Text(QueryGet(query, "hpkp")));
  entry.Set("skip-cert-verify", Value::Bool(QueryGet(query, "insecure") == "1"));
  entry.Set("udp", Value::Bool(true));
  c.Add(std::move(entry));
}

}  // namespace tarsel::adapter::convert
