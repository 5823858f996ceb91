// "http", "https", "socks", "socks5" and "socks5h" share links.
#include "common/convert/base64.h"
#include "common/convert/link_entry.h"

namespace tarsel::common::convert {

void ConvertHTTPOrSocks(Conversion& c, std::string_view scheme, std::string_view line) {
  Result<URL> url = ParseURL(line);
  if (!url) return;
  const std::string host = url->Hostname();
  const std::string port = url->Port();
  if (host.empty() || port.empty()) return;
  const std::string name = url->fragment.empty() ? host + ":" + port : url->fragment;

  // Some services write "user:pass" as Base64 (sometimes with its "/" and "=" escaped).
  // Otherwise the escaped form keeps a ":" inside a name apart from the separator, and each
  // piece is unescaped after the split, so "u%40x" logs in as "u@x".
  std::string username;
  std::string password;
  const std::string credentials = url->EscapedUserInfo();
  if (!credentials.empty()) {
    Result<std::string> decoded = tryDecodeBase64(credentials);
    if (!decoded && !url->has_password) decoded = tryDecodeBase64(url->username);
    const Value pieces = SplitList(decoded ? *decoded : credentials, ':');
    const auto piece = [&](size_t i) {
      const std::string& text = pieces.AsList()[i].AsString();
      if (decoded) return text;
      return PathUnescape(text).value_or(text);
    };
    username = piece(0);
    if (pieces.AsList().size() == 2) password = piece(1);
  }

  Value entry = Value::MakeMap();
  entry.Set("name", Text(uniqueName(c.names, name)));
  const bool is_http = scheme == "http" || scheme == "https";
  entry.Set("type", Text(is_http ? "http" : "socks5"));
  entry.Set("server", Text(host));
  entry.Set("port", Text(port));
  entry.Set("username", Text(std::move(username)));
  entry.Set("password", Text(std::move(password)));
  // The links carry no way to say a server's certificate is self-signed, so certificates are
  // checked as for any configured proxy.
  entry.Set("skip-cert-verify", Value::Bool(false));
  if (scheme == "https") entry.Set("tls", Value::Bool(true));
  c.entries.push_back(std::move(entry));
}

}  // namespace tarsel::common::convert
