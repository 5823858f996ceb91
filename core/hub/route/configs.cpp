// /configs: the running general settings, changing some of them in place, and replacing the
// whole configuration from a file or a text.
#include <limits>
#include <map>

#include "adapter/inbound/policy.h"
#include "common/structure/decoder.h"
#include "common/structure/encoder.h"
#include "component/dialer/options.h"
#include "component/resolver/resolver.h"
#include "config/config.h"
#include "constant/path.h"
#include "hub/executor/executor.h"
#include "hub/executor/general.h"
#include "hub/executor/listener_steps.h"
#include "hub/route/blocking.h"
#include "hub/route/reply.h"
#include "hub/route/routes.h"
#include "hub/route/secret_mask.h"
#include "log/log.h"
#include "tunnel/tunnel.h"

namespace tarsel::hub::route {

namespace {

using nlohmann::ordered_json;
namespace structure = common::structure;

ordered_json Prefixes(const std::vector<config::Prefix>& list) {
  if (list.empty()) return nullptr;
  ordered_json out = ordered_json::array();
  for (const auto& p : list)
    out.push_back(p.String());
  return out;
}

ordered_json Texts(const std::vector<std::string>& list) {
  return list.empty() ? ordered_json(nullptr) : ordered_json(list);
}

// The "tun" object: a few keys always, the others only when set.
ordered_json TunJSON(const config::Tun& tun) {
  static const structure::Encoder writer("json");
  ordered_json all = structure::ToJSON(writer.EncodeValue(static_cast<const config::RawTun&>(tun)));
  static const std::set<std::string> kAlways = {
      "enable",         "device", "stack", "dns-hijack", "auto-route", "auto-detect-interface",
      "file-descriptor"};
  ordered_json out = ordered_json::object();
  for (const auto& [key, value] : all.items()) {
    const bool empty = value.is_null() || (value.is_boolean() && !value.get<bool>()) ||
                       (value.is_number() && value == 0) ||
                       (value.is_string() && value.get<std::string>().empty()) ||
                       (value.is_array() && value.empty()) || (value.is_object() && value.empty());
    if (kAlways.count(key) || !empty) out[key] = value;
  }
  return out;
}

// The secrets (tokens, passwords, inline keys) masked.
ordered_json TuicJSON(const config::TuicServer& t) {
  ordered_json out = {{"enable", t.Enable},
                      {"listen", t.Listen},
                      {"certificate", t.Certificate},
                      {"private-key", MaskInlineKey(t.PrivateKey)},
                      {"ech-key", MaskInlineKey(t.EchKey)},
                      {"mux-option", ordered_json::object()}};
  if (!t.Token.empty())
    out["token"] = std::vector<std::string>(t.Token.size(), std::string(kMasked));
  if (!t.Users.empty()) {
    ordered_json users = ordered_json::object();
    for (const auto& [user, password] : t.Users)
      users[user] = std::string(kMasked);
    out["users"] = std::move(users);
  }
  if (!t.ClientAuthType.empty()) out["client-auth-type"] = t.ClientAuthType;
  if (!t.ClientAuthCert.empty()) out["client-auth-cert"] = t.ClientAuthCert;
  if (!t.CongestionController.empty()) out["congestion-controller"] = t.CongestionController;
  if (t.MaxIdleTime) out["max-idle-time"] = t.MaxIdleTime;
  if (t.AuthenticationTimeout) out["authentication-timeout"] = t.AuthenticationTimeout;
  if (!t.ALPN.empty()) out["alpn"] = t.ALPN;
  if (t.MaxUdpRelayPacketSize) out["max-udp-relay-packet-size"] = t.MaxUdpRelayPacketSize;
  if (t.MaxDatagramFrameSize) out["max-datagram-frame-size"] = t.MaxDatagramFrameSize;
  if (t.CWND) out["cwnd"] = t.CWND;
  if (!t.BBRProfile.empty()) out["bbr-profile"] = t.BBRProfile;
  return out;
}

ordered_json GeneralJSON(const config::General& g) {
  ordered_json j;
  j["port"] = g.Port;
  j["socks-port"] = g.SocksPort;
  j["redir-port"] = g.RedirPort;
  j["tproxy-port"] = g.TProxyPort;
  j["mixed-port"] = g.MixedPort;
  j["tun"] = TunJSON(g.Tun);
  j["tuic-server"] = TuicJSON(g.TuicServer);
  j["ss-config"] = MaskURLSecret(g.ShadowSocksConfig);
  j["vmess-config"] = MaskURLSecret(g.VmessConfig);
  j["authentication"] = Texts(g.Authentication);
  j["skip-auth-prefixes"] = Prefixes(g.SkipAuthPrefixes);
  j["lan-allowed-ips"] = Prefixes(g.LanAllowedIPs);
  j["lan-disallowed-ips"] = Prefixes(g.LanDisAllowedIPs);
  j["allow-lan"] = g.AllowLan;
  j["bind-address"] = g.BindAddress;
  j["inbound-tfo"] = g.InboundTfo;
  j["inbound-mptcp"] = g.InboundMPTCP;
  j["mode"] = std::string(g.Mode.String());
  j["unified-delay"] = g.UnifiedDelay;
  j["log-level"] = g.LogLevel.String();
  j["ipv6"] = g.IPv6;
  j["interface-name"] = g.Interface;
  j["routing-mark"] = g.RoutingMark;
  j["geox-url"] = ordered_json{{"geo-ip", g.GeoXUrl.GeoIp},
                               {"mmdb", g.GeoXUrl.Mmdb},
                               {"asn", g.GeoXUrl.ASN},
                               {"geo-site", g.GeoXUrl.GeoSite}};
  j["geo-auto-update"] = g.GeoAutoUpdate;
  j["geo-update-interval"] = g.GeoUpdateInterval;
  j["geodata-mode"] = g.GeodataMode;
  j["geodata-loader"] = g.GeodataLoader;
  j["geosite-matcher"] = g.GeositeMatcher;
  j["tcp-concurrent"] = g.TCPConcurrent;
  j["find-process-mode"] = std::string(g.FindProcessMode.String());
  j["sniffing"] = g.Sniffing;
  j["global-ua"] = g.GlobalUA;
  j["etag-support"] = g.ETagSupport;
  j["keep-alive-idle"] = g.KeepAliveIdle;
  j["keep-alive-interval"] = g.KeepAliveInterval;
  j["disable-keep-alive"] = g.DisableKeepAlive;
  return j;
}

Task<void> getConfigs(Request&, ResponseWriter& w) {
  co_await RenderJSONText(w, 200, EncodeJSON(GeneralJSON(executor::GetGeneral())));
}

// A PATCH body checked whole before anything of it is applied.
struct ConfigPatch {
  std::optional<int64_t> ports[5];  // port, socks, redir, tproxy, mixed
  std::optional<bool> allow_lan, ipv6, sniffing, tcp_concurrent;
  std::optional<std::vector<adapter::inbound::Prefix>> skip_auth, lan_allowed, lan_disallowed;
  std::optional<std::string> bind_address, interface_name, ss_config, vmess_config;
  std::optional<config::TunnelMode> mode;
  std::optional<config::LogLevelSetting> log_level;
  std::optional<config::FindProcessMode> find_process_mode;
  std::optional<nlohmann::json> tun;
  std::optional<nlohmann::json> tuic_server;
};

template <class Setting>
bool ReadSetting(const nlohmann::json& v, std::optional<Setting>& out) {
  if (!v.is_string()) return false;
  Setting s;
  if (s.UnmarshalValue(structure::Value::String(v.get<std::string>()), "json")) return false;
  out = s;
  return true;
}

bool ReadPrefixes(const nlohmann::json& v,
                  std::optional<std::vector<adapter::inbound::Prefix>>& out) {
  if (!v.is_array() && !v.is_null()) return false;
  std::vector<adapter::inbound::Prefix> list;
  if (v.is_array()) {
    for (const auto& item : v) {
      if (!item.is_string()) return false;
      auto p = adapter::inbound::ParsePrefix(item.get<std::string>());
      if (!p) return false;
      list.push_back(*p);
    }
  }
  out = std::move(list);
  return true;
}

std::optional<ConfigPatch> DecodePatch(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  ConfigPatch p;
  static const char* kPorts[] = {"port", "socks-port", "redir-port", "tproxy-port", "mixed-port"};
  for (int i = 0; i < 5; ++i) {
    if (!body.contains(kPorts[i])) continue;
    const auto& v = body[kPorts[i]];
    if (!v.is_number_integer()) return std::nullopt;
    p.ports[i] = v.get<int64_t>();
  }
  auto flag = [&](const char* key, std::optional<bool>& out) {
    if (!body.contains(key)) return true;
    if (!body[key].is_boolean()) return false;
    out = body[key].get<bool>();
    return true;
  };
  auto text = [&](const char* key, std::optional<std::string>& out) {
    if (!body.contains(key)) return true;
    if (!body[key].is_string()) return false;
    out = body[key].get<std::string>();
    return true;
  };
  if (!flag("allow-lan", p.allow_lan) || !flag("ipv6", p.ipv6) || !flag("sniffing", p.sniffing) ||
      !flag("tcp-concurrent", p.tcp_concurrent) || !text("bind-address", p.bind_address) ||
      !text("interface-name", p.interface_name) || !text("ss-config", p.ss_config) ||
      !text("vmess-config", p.vmess_config))
    return std::nullopt;
  if (body.contains("skip-auth-prefixes") && !ReadPrefixes(body["skip-auth-prefixes"], p.skip_auth))
    return std::nullopt;
  if (body.contains("lan-allowed-ips") && !ReadPrefixes(body["lan-allowed-ips"], p.lan_allowed))
    return std::nullopt;
  if (body.contains("lan-disallowed-ips") &&
      !ReadPrefixes(body["lan-disallowed-ips"], p.lan_disallowed))
    return std::nullopt;
  if (body.contains("mode") && !ReadSetting(body["mode"], p.mode)) return std::nullopt;
  if (body.contains("log-level") && !ReadSetting(body["log-level"], p.log_level))
    return std::nullopt;
  if (body.contains("find-process-mode") &&
      !ReadSetting(body["find-process-mode"], p.find_process_mode))
    return std::nullopt;
  if (body.contains("tun")) {
    if (!body["tun"].is_object() && !body["tun"].is_null()) return std::nullopt;
    if (body["tun"].is_object()) p.tun = body["tun"];
  }
  if (body.contains("tuic-server")) {
    if (!body["tuic-server"].is_object() && !body["tuic-server"].is_null()) return std::nullopt;
    if (body["tuic-server"].is_object()) p.tuic_server = body["tuic-server"];
  }
  return p;
}

// The secrets of `patched` that a client sent back as it was shown them (masked) keep their
// values of `current`: a token by its place, a password by its user, the private key.
void KeepMaskedSecrets(listener::tuic::TuicServer& patched,
                       const listener::tuic::TuicServer& current) {
  for (size_t i = 0; i < patched.Token.size() && i < current.Token.size(); ++i)
    if (patched.Token[i] == kMasked) patched.Token[i] = current.Token[i];
  for (auto& [user, password] : patched.Users) {
    const auto known = current.Users.find(user);
    if (password == kMasked && known != current.Users.end()) password = known->second;
  }
  if (patched.PrivateKey == kMasked) patched.PrivateKey = current.PrivateKey;
}

// The TUIC server settings a patch asks for: "enable" always from the patch (absent is false),
// the other keys replace theirs when present; the keys outside the patch form (client
// authentication, ECH key, datagram frame size) keep the current value.
Result<listener::tuic::TuicServer> pointerOrDefaultTuicServer(
    const std::optional<nlohmann::json>& schema, listener::tuic::TuicServer current) {
  if (!schema) return current;
  const listener::tuic::TuicServer before = current;
  const nlohmann::json& s = *schema;
  auto bad = [](const char* key) { return Errorf("invalid %s", key); };
  auto text = [&](const char* key, std::string& out) {
    if (!s.contains(key)) return true;
    if (!s[key].is_string()) return false;
    out = s[key].get<std::string>();
    return true;
  };
  auto number = [&](const char* key, int& out) {
    if (!s.contains(key)) return true;
    if (!s[key].is_number_integer()) return false;
    const auto v = s[key].get<int64_t>();
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return false;
    out = static_cast<int>(v);
    return true;
  };
  auto texts = [&](const char* key, std::vector<std::string>& out) {
    if (!s.contains(key)) return true;
    if (s[key].is_null()) {
      out.clear();
      return true;
    }
    if (!s[key].is_array()) return false;
    std::vector<std::string> list;
    for (const auto& item : s[key]) {
      if (!item.is_string()) return false;
      list.push_back(item.get<std::string>());
    }
    out = std::move(list);
    return true;
  };
  if (s.contains("enable") && !s["enable"].is_boolean()) return bad("enable");
  for (const auto& [key, target] : {std::pair<const char*, std::string*>{"listen", &current.Listen},
                                    {"certificate", &current.Certificate},
                                    {"private-key", &current.PrivateKey},
                                    {"congestion-controller", &current.CongestionController},
                                    {"bbr-profile", &current.BBRProfile}}) {
    if (!text(key, *target)) return bad(key);
  }
  for (const auto& [key, target] :
       {std::pair<const char*, int*>{"max-idle-time", &current.MaxIdleTime},
        {"authentication-timeout", &current.AuthenticationTimeout},
        {"max-udp-relay-packet-size", &current.MaxUdpRelayPacketSize},
        {"cwnd", &current.CWND}}) {
    if (!number(key, *target)) return bad(key);
  }
  if (!texts("token", current.Token)) return bad("token");
  if (s.contains("alpn")) {
    std::vector<std::string> alpn;
    if (!texts("alpn", alpn)) return bad("alpn");
    current.ALPN = alpn.empty() ? std::nullopt : std::optional(std::move(alpn));
  }
  if (s.contains("users")) {
    if (!s["users"].is_object() && !s["users"].is_null()) return bad("users");
    std::map<std::string, std::string> users;
    if (s["users"].is_object()) {
      for (const auto& [user, password] : s["users"].items()) {
        if (!password.is_string()) return bad("users");
        users[user] = password.get<std::string>();
      }
    }
    current.Users = std::move(users);
  }
  current.Enable = s.value("enable", false);
  KeepMaskedSecrets(current, before);
  return current;
}

// The TUN settings a patch asks for: "enable" always from the patch (absent is false), other
// keys replace theirs when present, the keys outside the patch form keep the current value.
Result<config::Tun> pointerOrDefaultTun(const std::optional<nlohmann::json>& schema,
                                        config::Tun current) {
  if (!schema) return current;
  static const std::set<std::string> kKept = {"inet4-address",          "exclude-src-port",
                                              "exclude-src-port-range", "exclude-dst-port",
                                              "exclude-dst-port-range", "disable-icmp-forwarding"};
  nlohmann::ordered_json overlay = nlohmann::ordered_json::object();
  for (const auto& [key, value] : schema->items())
    if (!kKept.count(key) && key != "enable") overlay[key] = value;
  if (schema->contains("enable") && !(*schema)["enable"].is_boolean())
    return Errorf("invalid enable");
  structure::DecoderOptions options;
  options.TagKey = "json";
  options.MissingKeysAllowed = true;
  options.IntegersByValue = true;
  const structure::Decoder reader(options);
  Result<structure::Value> doc = structure::FromJSONDocument(overlay);
  if (!doc.ok()) return doc.error();
  config::RawTun& raw = current;
  if (Error err = reader.Decode(*doc, &raw)) return err;
  current.Enable = schema->value("enable", false);
  return current;
}

Task<void> patchConfigs(Request& r, ResponseWriter& w) {
  Result<nlohmann::json> body = co_await DecodeJSONBody(r);
  if (!body.ok()) {
    co_await RenderBodyError(w, body.error());
    co_return;
  }
  std::optional<ConfigPatch> patch = DecodePatch(*body);
  Result<config::Tun> tun = config::Tun{};
  Result<listener::tuic::TuicServer> tuic = listener::tuic::TuicServer{};
  if (patch) {
    tun = pointerOrDefaultTun(patch->tun,
                              executor::LastHandedTun().value_or(executor::GetGeneral().Tun));
    tuic = pointerOrDefaultTuicServer(patch->tuic_server, executor::Listeners().LastTuicSettings());
  }
  if (!patch || !tun.ok() || !tuic.ok()) {
    co_await RenderError(w, 400, ErrBadRequest);
    co_return;
  }
  // Re-creating listeners and the TUN adapter waits on the engine.
  std::function<bool()> apply = [p = *patch, tun = *tun, tuic = *tuic] {
    auto& listeners = executor::Listeners();
    if (p.allow_lan) listeners.SetAllowLan(*p.allow_lan);
    if (p.skip_auth) adapter::inbound::SetSkipAuthPrefixes(*p.skip_auth);
    if (p.lan_allowed) adapter::inbound::SetAllowedIPs(*p.lan_allowed);
    if (p.lan_disallowed) adapter::inbound::SetDisAllowedIPs(*p.lan_disallowed);
    if (p.bind_address) listeners.SetBindAddress(*p.bind_address);
    const auto tunnel = tunnel::DefaultTunnel();
    if (p.sniffing) tunnel->SetSniffing(*p.sniffing);
    if (p.tcp_concurrent) component::dialer::SetTcpConcurrent(*p.tcp_concurrent);
    if (p.interface_name) component::dialer::SetDefaultInterfaceName(*p.interface_name);

    const listener::Ports ports = listeners.GetPorts();
    auto port = [&](int i, int current) { return static_cast<int>(p.ports[i].value_or(current)); };
    listeners.ReCreateHTTP(port(0, ports.Port), tunnel);
    listeners.ReCreateSocks(port(1, ports.SocksPort), tunnel);
    listeners.ReCreateRedir(port(2, ports.RedirPort), tunnel);
    listeners.ReCreateTProxy(port(3, ports.TProxyPort), tunnel);
    listeners.ReCreateMixed(port(4, ports.MixedPort), tunnel);
    // Failures are logged by the TUN step itself.
    (void)executor::ReCreateTun(tun);
    executor::StoreTun(tun);
    // The running servers report their settings as JSON, not as the URL texts they were made
    // from: handing that back would read as an unparsable text and close them. Untouched, they
    // stay as they are.
    // A text sent back as GET showed it (its secret masked) stands for the running one.
    const config::General configured = executor::GetGeneral();
    if (p.ss_config)
      listeners.ReCreateShadowSocks(UnmaskURLSecret(*p.ss_config, configured.ShadowSocksConfig),
                                    tunnel);
    if (p.vmess_config)
      listeners.ReCreateVmess(UnmaskURLSecret(*p.vmess_config, configured.VmessConfig), tunnel);
    listeners.ReCreateTuic(tuic, tunnel);

    if (p.mode) tunnel->SetMode(executor::ToTunnel(*p.mode));
    if (p.find_process_mode) tunnel->SetFindProcessMode(executor::ToTunnel(*p.find_process_mode));
    if (p.log_level) log::SetLevel(p.log_level->value);
    if (p.ipv6) component::resolver::DisableIPv6.store(!*p.ipv6);
    return true;
  };
  co_await RunBlocking(std::move(apply));
  co_await RenderNoContent(w);
}

// What PUT /configs parsed, or the reply's error text.
Result<std::unique_ptr<config::Config>> LoadConfig(const nlohmann::json& body) {
  const std::string payload = body.value("payload", "");
  if (!payload.empty()) return config::Parse(payload);
  std::string path = body.value("path", "");
  if (path.empty()) {
    path = constant::GetPath().Config();
  } else {
    if (path.front() != '/') return Errorf("path is not a absolute path");
    if (!constant::GetPath().IsSafePath(path)) return constant::GetPath().ErrNotSafePath(path);
  }
  return executor::ParseWithPath(path);
}

Task<void> updateConfigs(Request& r, ResponseWriter& w) {
  Result<nlohmann::json> body = co_await DecodeJSONBody(r);
  if (!body.ok()) {
    co_await RenderBodyError(w, body.error());
    co_return;
  }
  if (!body->is_object() || (body->contains("path") && !(*body)["path"].is_string()) ||
      (body->contains("payload") && !(*body)["payload"].is_string())) {
    co_await RenderError(w, 400, ErrBadRequest);
    co_return;
  }
  const bool force = r.QueryValue("force") == "true";
  // Parsed and applied under the one apply lock, so that no other apply changes the engine
  // between the two.
  std::function<std::string()> load_and_apply = [doc = *body, force] {
    std::lock_guard parse_lock(config::ParseLock());
    Result<std::unique_ptr<config::Config>> cfg = LoadConfig(doc);
    if (!cfg.ok()) return cfg.error().text();
    (void)executor::ApplyConfig(**cfg, force);
    return std::string();
  };
  std::string failure = co_await RunBlocking(std::move(load_and_apply));
  if (!failure.empty()) {
    co_await RenderError(w, 400, newError(failure));
    co_return;
  }
  co_await RenderNoContent(w);
}

}  // namespace

void configRouter(Router& r) {
  for (const char* path : {"/configs", "/configs/"}) {
    r.Handle("GET", path, getConfigs);
    r.Handle("PUT", path, updateConfigs);
    r.Handle("PATCH", path, patchConfigs);
  }
  r.Handle("POST", "/configs/geo", updateGeoDatabases);
}

}  // namespace tarsel::hub::route
