// "ss" and "ssr" share links.
#include "adapter/convert/link_entry.h"
#include "common/convert/base64.h"
#include "transport/shadowsocks/core/cipher.h"

namespace tarsel::adapter::convert {
namespace {

// "cipher:password" at its first ":".
bool SplitCipher(std::string_view text, std::string& cipher, std::string& password) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  cipher = std::string(text.substr(0, colon));
  password = std::string(text.substr(colon + 1));
  return true;
}

bool CipherAccepted(const std::string& cipher, const std::string& password) {
  return transport::shadowsocks::core::PickCipher(cipher, {}, password).ok();
}

// SIP003 plugin options: "name;key=value;..." read as a query.
void AddPlugin(Value& entry, std::string_view plugin) {
  std::string as_query = "pluginName=" + std::string(plugin);
  for (char& ch : as_query) {
    if (ch == ';') ch = '&';
  }
  const QueryValues options = ParseQuery(as_query);
  const std::string name = QueryGet(options, "pluginName");
  if (name.find("obfs") != std::string::npos) {
    entry.Set("plugin", Text("obfs"));
    Value opts = Value::MakeMap();
    opts.Set("mode", Text(QueryGet(options, "obfs")));
    opts.Set("host", Text(QueryGet(options, "obfs-host")));
    entry.Set("plugin-opts", std::move(opts));
  } else if (name.find("v2ray-plugin") != std::string::npos) {
    entry.Set("plugin", Text("v2ray-plugin"));
    Value opts = Value::MakeMap();
    std::string mode = QueryGet(options, "mode");
    if (mode.empty()) mode = QueryGet(options, "obfs");
    std::string host = QueryGet(options, "host");
    if (host.empty()) host = QueryGet(options, "obfs-host");
    opts.Set("mode", Text(std::move(mode)));
    opts.Set("host", Text(std::move(host)));
    opts.Set("path", Text(QueryGet(options, "path")));
    opts.Set("tls", Value::Bool(plugin.find("tls") != std::string_view::npos));
    entry.Set("plugin-opts", std::move(opts));
  }
}

}  // namespace

void ConvertShadowsocks(Conversion& c, std::string_view line) {
  Result<URL> url = ParseURL(line);
  if (!url) return;
  const std::string name = uniqueName(c.names, url->fragment);

  if (url->Port().empty()) {
    // The whole body "cipher:password@host:port" is Base64.
    Result<std::string> body =
        common::convert::DecodeBase64(common::convert::kRawStdEncoding, url->host);
    if (!body) return;
    url = ParseURL("ss://" + *body);
    if (!url) return;
  }

  std::string cipher;
  std::string password;
  if (url->has_password) {
    cipher = url->username;
    password = url->password;
  } else {
    Result<std::string> user =
        common::convert::DecodeBase64(common::convert::kRawURLEncoding, url->username);
    if (!user) user = common::convert::DecodeBase64(common::convert::kStdEncoding, url->username);
    if (!SplitCipher(user ? *user : std::string(), cipher, password)) return;
    if (!CipherAccepted(cipher, password)) {
      Result<std::string> again =
          common::convert::DecodeBase64(common::convert::kRawStdEncoding, url->username);
      const std::string text = again ? *again : std::string();
      if (!SplitCipher(text, cipher, password)) {
        cipher = text;
        password.clear();
      }
    }
  }

  const QueryValues query = ParseQuery(url->raw_query);
  Value entry = NewLinkEntry(name, "ss", Text(url->Hostname()), Text(url->Port()));
  entry.Set("cipher", Text(std::move(cipher)));
  entry.Set("password", Text(std::move(password)));
  entry.Set("udp", Value::Bool(true));
  if (QueryGet(query, "udp-over-tcp") == "true" || QueryGet(query, "uot") == "1") {
    entry.Set("udp-over-tcp", Value::Bool(true));
  }
  const std::string plugin = QueryGet(query, "plugin");
  if (plugin.find(';') != std::string::npos) AddPlugin(entry, plugin);
  c.Add(std::move(entry));
}

void ConvertShadowsocksR(Conversion& c, std::string_view line) {
  Result<std::string> decoded = common::convert::TryDecodeBase64(line.substr(line.find("://") + 3));
  if (!decoded) return;
  const std::string_view text = *decoded;
  const size_t params_at = text.find("/?");
  if (params_at == std::string_view::npos) return;

  std::vector<std::string_view> parts;
  std::string_view main = text.substr(0, params_at);
  while (true) {
    const size_t colon = main.find(':');
    parts.push_back(main.substr(0, colon));
    if (colon == std::string_view::npos) break;
    main.remove_prefix(colon + 1);
  }
  if (parts.size() != 6) return;

  const auto decodeOrEmpty = [](std::string_view s) {
    Result<std::string> d = common::convert::DecodeBase64(common::convert::kRawURLEncoding, s);
    return d ? std::move(*d) : std::string();
  };
  const std::string password = decodeOrEmpty(common::convert::urlSafe(parts[5]));
  const QueryValues params = ParseQuery(common::convert::urlSafe(text.substr(params_at + 2)));
  const std::string remarks = decodeOrEmpty(QueryGet(params, "remarks"));
  const std::string obfs_param = decodeOrEmpty(QueryGet(params, "obfsparam"));
  const std::string protocol_param = decodeOrEmpty(QueryGet(params, "protoparam"));

  Value entry = NewLinkEntry(uniqueName(c.names, remarks), "ssr", Text(std::string(parts[0])),
                             Text(std::string(parts[1])));
  entry.Set("cipher", Text(std::string(parts[3])));
  entry.Set("password", Text(password));
  entry.Set("obfs", Text(std::string(parts[4])));
  entry.Set("protocol", Text(std::string(parts[2])));
  entry.Set("udp", Value::Bool(true));
  if (!obfs_param.empty()) entry.Set("obfs-param", Text(obfs_param));
  if (!protocol_param.empty()) entry.Set("protocol-param", Text(protocol_param));
  c.Add(std::move(entry));
}

}  // namespace tarsel::adapter::convert
