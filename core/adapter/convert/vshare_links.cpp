// "vmess" and "vless" share links: the URL form both use, and VMess's older Base64 JSON form.
#include "adapter/convert/vshare_links.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "common/convert/base64.h"
#include "common/convert/user_agent.h"
#include "log/log.h"

namespace tarsel::adapter::convert {
namespace {

using nlohmann::json;

std::optional<int64_t> ParseInt(std::string_view text) {
  int64_t n = 0;
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

}  // namespace

Value FromJSONValue(const json& j) {
  switch (j.type()) {
    case json::value_t::boolean:
      return Value::Bool(j.get<bool>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return Value::Float(j.get<double>());
    case json::value_t::string:
      return Text(j.get<std::string>());
    case json::value_t::array: {
      Value list = Value::MakeList();
      for (const json& item : j)
        list.AsList().push_back(FromJSONValue(item));
      return list;
    }
    case json::value_t::object: {
      Value map = Value::MakeMap();
      for (const auto& item : j.items())
        map.Set(item.key(), FromJSONValue(item.value()));
      return map;
    }
    default:
      return Value();
  }
}

namespace {

// The text under `key` when it is a non-empty text.
std::string NonEmptyText(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

Value ValueOf(const json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? Value() : FromJSONValue(*it);
}

void AddTLSFromQuery(const QueryValues& query, Value& entry) {
  const std::string security = Lower(QueryGet(query, "security"));
  if (!security.ends_with("tls") && security != "reality") return;
  entry.Set("tls", Value::Bool(true));
  const std::string fp = QueryGet(query, "fp");
  entry.Set("client-fingerprint", Text(fp.empty() ? "chrome" : fp));
  if (std::string alpn = QueryGet(query, "alpn"); !alpn.empty()) {
    entry.Set("alpn", SplitList(alpn));
  }
  if (std::string pcs = QueryGet(query, "pcs"); !pcs.empty()) entry.Set("fingerprint", Text(pcs));
}

void AddReality(const QueryValues& query, Value& entry) {
  const std::string public_key = QueryGet(query, "pbk");
  if (public_key.empty()) return;
  Value opts = Value::MakeMap();
  opts.Set("public-key", Text(public_key));
  opts.Set("short-id", Text(QueryGet(query, "sid")));
  const std::string mlkem = QueryGet(query, "support-x25519mlkem768");
  bool valid = false;
  const bool enabled = ParseBool(mlkem, &valid);
  if (!mlkem.empty() && valid) opts.Set("support-x25519mlkem768", Value::Bool(enabled));
  entry.Set("reality-opts", std::move(opts));
}

Error AddWebSocket(const QueryValues& query, std::string_view network, Value& entry) {
  Value headers = Value::MakeMap();
  headers.Set("User-Agent", Text(common::convert::RandUserAgent()));
  headers.Set("Host", Text(QueryGet(query, "host")));
  Value ws = Value::MakeMap();
  ws.Set("path", Text(QueryGet(query, "path")));
  ws.Set("headers", std::move(headers));
  if (std::string ed = QueryGet(query, "ed"); !ed.empty()) {
    const std::optional<int64_t> size = ParseInt(ed);
    if (!size) return Errorf("bad WebSocket max early data size: %v", ed);
    if (network == "ws") {
      ws.Set("max-early-data", Value::Int(*size));
      ws.Set("early-data-header-name", Text("Sec-WebSocket-Protocol"));
    } else {
      ws.Set("v2ray-http-upgrade-fast-open", Value::Bool(true));
    }
  }
  if (std::string eh = QueryGet(query, "eh"); !eh.empty()) {
    ws.Set("early-data-header-name", Text(eh));
  }
  entry.Set("ws-opts", std::move(ws));
  return {};
}

void AddXHTTP(const QueryValues& query, Value& entry) {
  Value opts = Value::MakeMap();
  for (const char* key : {"path", "host", "mode"}) {
    if (std::string value = QueryGet(query, key); !value.empty()) opts.Set(key, Text(value));
  }
  if (std::string extra = QueryGet(query, "extra"); !extra.empty()) {
    const json parsed = json::parse(extra, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object()) parseXHTTPExtra(parsed, opts);
  }
  entry.Set("xhttp-opts", std::move(opts));
}

// The "path" of the JSON form's WebSocket settings, which may carry "?ed=2048" for early data.
void AddJSONWebSocket(const json& values, std::string_view network, Value& entry) {
  Value headers = Value::MakeMap();
  if (std::string host = NonEmptyText(values, "host"); !host.empty()) {
    headers.Set("Host", Text(host));
  }
  Value ws = Value::MakeMap();
  ws.Set("path", Text("/"));
  ws.Set("headers", std::move(headers));
  if (std::string path = NonEmptyText(values, "path"); !path.empty()) {
    if (Result<URL> url = ParseURL(path)) {
      QueryValues query = ParseQuery(url->raw_query);
      const std::optional<int64_t> ed = ParseInt(QueryGet(query, "ed"));
      if (ed) {
        if (network == "ws") {
          ws.Set("max-early-data", Value::Int(*ed));
          ws.Set("early-data-header-name", Text("Sec-WebSocket-Protocol"));
        } else {
          ws.Set("v2ray-http-upgrade-fast-open", Value::Bool(true));
        }
        query.erase("ed");
        url->raw_query = EncodeQuery(query);
        path = url->String();
      }
      if (std::string eh = QueryGet(query, "eh"); !eh.empty()) {
        ws.Set("early-data-header-name", Text(eh));
      }
    }
    ws.Set("path", Text(path));
  }
  entry.Set("ws-opts", std::move(ws));
}

void ConvertVMessJSON(Conversion& c, std::string_view decoded) {
  const json values = json::parse(decoded, nullptr, /*allow_exceptions=*/false);
  if (!values.is_object()) return;
  const auto ps = values.find("ps");
  if (ps == values.end() || !ps->is_string()) return;

  Value entry = NewLinkEntry(uniqueName(c.names, ps->get<std::string>()), "vmess",
                             ValueOf(values, "add"), ValueOf(values, "port"));
  entry.Set("uuid", ValueOf(values, "id"));
  entry.Set("alterId", values.contains("aid") ? ValueOf(values, "aid") : Value::Int(0));
  entry.Set("udp", Value::Bool(true));
  entry.Set("xudp", Value::Bool(true));
  entry.Set("tls", Value::Bool(false));
  entry.Set("skip-cert-verify", Value::Bool(false));
  const std::string scy = NonEmptyText(values, "scy");
  entry.Set("cipher", Text(scy.empty() ? "auto" : scy));
  if (std::string sni = NonEmptyText(values, "sni"); !sni.empty()) {
    entry.Set("servername", Text(sni));
  }

  const auto net = values.find("net");
  const bool has_net = net != values.end() && net->is_string();
  std::string network = has_net ? Lower(net->get<std::string>()) : "";
  const auto type = values.find("type");
  if (type != values.end() && type->is_string() && type->get<std::string>() == "http") {
    network = "http";
  } else if (network == "http") {
    network = "h2";
  }
  entry.Set("network", Text(network));

  if (const auto tls = values.find("tls"); tls != values.end() && tls->is_string()) {
    if (Lower(tls->get<std::string>()).ends_with("tls")) entry.Set("tls", Value::Bool(true));
    if (const auto alpn = values.find("alpn"); alpn != values.end() && alpn->is_string()) {
      entry.Set("alpn", SplitList(alpn->get<std::string>()));
    }
  }

  if (has_net) {
    const std::string path = NonEmptyText(values, "path");
    const std::string host = NonEmptyText(values, "host");
    if (network == "h2") {
      Value h2 = Value::MakeMap();
      h2.Set("path", Text(path.empty() ? "/" : path));
      if (!host.empty()) h2.Set("host", OneElementList(host));
      entry.Set("h2-opts", std::move(h2));
    } else if (network == "ws" || network == "httpupgrade") {
      AddJSONWebSocket(values, network, entry);
    } else if (network == "grpc") {
      Value grpc = Value::MakeMap();
      grpc.Set("grpc-service-name", ValueOf(values, "path"));
      entry.Set("grpc-opts", std::move(grpc));
    } else if (network == "http") {
      Value http = Value::MakeMap();
      http.Set("path", OneElementList(path.empty() ? "/" : path));
      Value headers = Value::MakeMap();
      if (!host.empty()) headers.Set("Host", OneElementList(host));
      http.Set("headers", std::move(headers));
      entry.Set("http-opts", std::move(http));
    }
  }
  c.Add(std::move(entry));
}

}  // namespace

Error handleVShareLink(NameRegister& names, const URL& url, std::string_view scheme, Value& entry) {
  entry.Set("name", Text(uniqueName(names, url.fragment)));
  const std::string host = url.Hostname();
  const std::string port = url.Port();
  if (host.empty()) return Error::New("url.Hostname() is empty");
  if (port.empty()) return Error::New("url.Port() is empty");
  const QueryValues query = ParseQuery(url.raw_query);

  entry.Set("type", Text(std::string(scheme)));
  entry.Set("server", Text(host));
  entry.Set("port", Text(port));
  entry.Set("uuid", Text(url.username));
  entry.Set("udp", Value::Bool(true));
  AddTLSFromQuery(query, entry);
  if (std::string sni = QueryGet(query, "sni"); !sni.empty()) entry.Set("servername", Text(sni));
  AddReality(query, entry);

  const std::string packet_encoding = QueryGet(query, "packetEncoding");
  if (packet_encoding == "packet") {
    entry.Set("packet-addr", Value::Bool(true));
  } else if (packet_encoding != "none") {
    entry.Set("xudp", Value::Bool(true));
  }

  std::string network = Lower(QueryGet(query, "type"));
  if (network.empty()) network = "tcp";
  // Plain TCP with an HTTP header disguise is network "http" but has no options to carry.
  const bool tcp = network == "tcp";
  const std::string header_type = Lower(QueryGet(query, "headerType"));
  if (tcp && header_type == "http") {
    network = "http";
  } else if (network == "http") {
    network = "h2";
  }
  entry.Set("network", Text(network));
  if (tcp) return {};

  const std::string path = QueryGet(query, "path");
  const std::string query_host = QueryGet(query, "host");
  if (network == "h2") {
    Value h2 = Value::MakeMap();
    h2.Set("path", Text(path.empty() ? "/" : path));
    if (!query_host.empty()) h2.Set("host", OneElementList(query_host));
    entry.Set("h2-opts", std::move(h2));
  } else if (network == "grpc") {
    Value grpc = Value::MakeMap();
    grpc.Set("grpc-service-name", Text(QueryGet(query, "serviceName")));
    entry.Set("grpc-opts", std::move(grpc));
  } else if (network == "xhttp") {
    AddXHTTP(query, entry);
  } else if (network == "ws" || network == "httpupgrade") {
    if (Error err = AddWebSocket(query, network, entry)) return err;
  }
  return {};
}

void ConvertVLESS(Conversion& c, std::string_view line) {
  Result<URL> url = ParseURL(line);
  if (!url) return;
  // Some services write the authority "host:port" as Base64.
  if (Result<std::string> authority = common::convert::tryDecodeBase64(url->host))
    url->host = *authority;
  Value entry = Value::MakeMap();
  if (Error err = handleVShareLink(c.names, *url, "vless", entry)) {
    log::Warnln("error:%s line:%s", err.text(), line);
    return;
  }
  const QueryValues query = ParseQuery(url->raw_query);
  if (std::string flow = QueryGet(query, "flow"); !flow.empty())
    entry.Set("flow", Text(Lower(flow)));
  if (std::string encryption = QueryGet(query, "encryption"); !encryption.empty()) {
    entry.Set("encryption", Text(encryption));
  }
  c.Add(std::move(entry));
}

void ConvertVMess(Conversion& c, std::string_view line) {
  if (Result<std::string> decoded =
          common::convert::tryDecodeBase64(line.substr(line.find("://") + 3))) {
    return ConvertVMessJSON(c, *decoded);
  }
  Result<URL> url = ParseURL(line);
  if (!url) return;
  Value entry = Value::MakeMap();
  if (Error err = handleVShareLink(c.names, *url, "vmess", entry)) {
    log::Warnln("error:%s line:%s", err.text(), line);
    return;
  }
  entry.Set("alterId", Value::Int(0));
  const std::string encryption = QueryGet(ParseQuery(url->raw_query), "encryption");
  entry.Set("cipher", Text(encryption.empty() ? "auto" : encryption));
  c.Add(std::move(entry));
}

}  // namespace tarsel::adapter::convert
