// "http", "https", "socks", "socks5" and "socks5h" share links.
#include "adapter/convert/link_entry.h"
#include "common/convert/base64.h"

namespace tarsel::adapter::convert {

void ConvertHTTPOrSocks(Conversion& c, std::string_view scheme, std::string_view line) {
  Result<URL> url = ParseURL(line);
  if (!url) return;
  const std::string host = url->Hostname();
  const std::string port = url->Port();
  if (host.empty() || port.empty()) return;
  const std::string name = url->fragment.empty() ? host + ":" + port : url->fragment;

  // Some services write "user:pass" as Base64 (sometimes with its "/" and "=" escaped).
  // Otherwise the escaped form keeps a ":" inside the user name apart from the separator, and
  // both halves are unescaped after the split, so "u%40x" logs in as "u@x". The split is at the
  // first ":", as in HTTP's Basic credentials, so a password may hold ":" too.
  std::string username;
  std::string password;
  const std::string credentials = url->EscapedUserInfo();
  if (!credentials.empty()) {
    Result<std::string> decoded = common::convert::tryDecodeBase64(credentials);
    if (!decoded && !url->has_password) decoded = common::convert::tryDecodeBase64(url->username);
    const std::string_view text = decoded ? *decoded : credentials;
    const size_t colon = text.find(':');
    const auto plain = [&](std::string_view half) {
      if (decoded) return std::string(half);
      return PathUnescape(half).value_or(std::string(half));
    };
    username = plain(text.substr(0, colon));
    if (colon != std::string_view::npos) password = plain(text.substr(colon + 1));
  }

  const bool is_http = scheme == "http" || scheme == "https";
  Value entry =
      NewLinkEntry(uniqueName(c.names, name), is_http ? "http" : "socks5", Text(host), Text(port));
  entry.Set("username", Text(std::move(username)));
  entry.Set("password", Text(std::move(password)));
  // The links carry no way to say a server's certificate is self-signed, so certificates are
  // checked as for any configured proxy.
  entry.Set("skip-cert-verify", Value::Bool(false));
  if (scheme == "https") entry.Set("tls", Value::Bool(true));
  c.Add(std::move(entry));
}

}  // namespace tarsel::adapter::convert
