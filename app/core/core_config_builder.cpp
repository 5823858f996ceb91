/*
 * Turns a profile's subscription map into the configuration for the core by changing one Json map
 * step by step. buildCoreConfig drives the work: it drops keys, writes the user's settings over
 * the rest, then settles providers, hosts, DNS and rules through the helpers above it. Order
 * matters around DNS: the log redactor has to see the subscription's section, and its "enable"
 * flag has to be read, before the settings may replace it. References and iterators into the map
 * are used up before the next key is inserted. Keys that no step names pass through unchanged.
 */
#include "app/core/core_config_builder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/shell/redactor.h"

namespace nerovik::core {
namespace {

using records::Json;

// A profile with exactly this url may keep its own DNS servers even when the user's DNS override
// is on.
constexpr const char* kOfficialProfileUrl = "official://subscribe";

// The map under `key`, created empty when missing; any other kind of value is unusable.
Json& sectionMap(Json& config, const char* key) {
  // Indexing creates a missing key as null, so a missing section and one written without a value
  // both become an empty map. The caller must already know that config itself is a map.
  Json& section = config[key];
  if (section.is_null()) section = Json::object();
  // A text or a list, even an empty list, stops the build here instead of being overwritten.
  if (!section.is_object())
    throw CoreConfigError(std::string("configuration section \"") + key + "\" is not a map");
  return section;
}

// A value of the wrong kind counts as empty: a text under "nameserver" gives false, just like []
// or a missing key.
bool isNonEmpty(const Json& section, const char* key, bool wantMap) {
  const auto found = section.find(key);
  if (found == section.end()) return false;
  return (wantMap ? found->is_object() : found->is_array()) && !found->empty();
}

// Keys through which a subscription could open listeners or controllers of its own: the
// inbound lists, the engine's three single servers (Shadowsocks, VMess, TUIC, each listening
// where the subscription says) and the controller's own settings, DNS over HTTPS included.
bool opensAListenerOrController(const std::string& key) {
  // The closing dash of the prefix matters: "external-controller-tls" matches, plain
  // "external-controller" does not. The plain key is overwritten by writeSettings instead.
  return key == "listeners" || key == "tunnels" || key == "ss-config" || key == "vmess-config" ||
         key == "tuic-server" || key == "external-doh-server" ||
         key.starts_with("external-controller-");
}

void dropListenersAndControllers(Json& config) {
  // Names are gathered first because erasing a key while items() is being walked would invalidate
  // the iteration.
  std::vector<std::string> dropped;
  for (const auto& item : config.items()) {
    if (opensAListenerOrController(item.key())) dropped.push_back(item.key());
  }
  for (const auto& key : dropped)
    config.erase(key);
}

// Splits at every run of commas, blanks and semicolons; empty pieces are dropped.
std::vector<std::string> splitAddresses(const std::string& value) {
  std::vector<std::string> pieces;
  std::string piece;
  for (char c : value) {
    if (c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!piece.empty()) pieces.push_back(std::move(piece));
      // A moved-from string has an unspecified value, so it is emptied explicitly before the next
      // piece starts.
      piece.clear();
    } else {
      piece.push_back(c);
    }
  }
  // The last piece has no separator behind it and would be lost without this.
  if (!piece.empty()) pieces.push_back(std::move(piece));
  return pieces;
}

// Two or more addresses become a list; anything else stays the text as written.
Json addressValue(const std::string& value) {
  auto pieces = splitAddresses(value);
  if (pieces.size() >= 2) return Json(pieces);
  return Json(value);
}

// Settings win by plain assignment, so a subscription's value for these keys cannot survive.
// Reading a const Json with [] requires the key to exist, so WriteRecord has to write each key
// named here; a key added to this list must be in the record too.
void writeSettings(Json& config, const Json& settings, const std::string& controllerSecret) {
  config["external-controller"] = settings["external-controller"];
  config["secret"] = controllerSecret;
  // The fixed values here and below are assigned, not left out, since a skipped key would keep
  // what the subscription wrote.
  config["external-ui"] = "";
  config["interface-name"] = "";
  config["external-ui-url"] = "";
  config["tcp-concurrent"] = settings["tcp-concurrent"];
  config["unified-delay"] = true;
  config["ipv6"] = settings["ipv6"];
  config["log-level"] = settings["log-level"];
  for (const char* key :
       {"keep-alive-interval", "mixed-port", "port", "socks-port", "redir-port", "tproxy-port"})
    config[key] = settings[key];
  config["find-process-mode"] = settings["find-process-mode"];
  config["allow-lan"] = settings["allow-lan"];
  config["mode"] = settings["mode"];
}

// Copies six keys one at a time instead of replacing the section, so a subscription's other TUN
// keys, such as "mtu", stay.
void writeTun(Json& config, const records::Tun& tun) {
  Json& section = sectionMap(config, "tun");
  const Json written = records::WriteRecord(tun);
  for (const char* key : {"enable", "device", "dns-hijack", "stack", "route-address", "auto-route"})
    section[key] = written[key];
}

// The engine reads sniffing ports as texts ("443", "8000-9000").
void sniffPortsAsTexts(Json& config) {
  const auto sniffer = config.find("sniffer");
  if (sniffer == config.end() || !sniffer->is_object()) return;
  const auto sniff = sniffer->find("sniff");
  if (sniff == sniffer->end() || !sniff->is_object()) return;
  for (auto& protocol : *sniff) {
    if (!protocol.is_object()) continue;
    const auto ports = protocol.find("ports");
    if (ports == protocol.end() || !ports->is_array()) continue;
    Json texts = Json::array();
    for (const Json& port : *ports)
      texts.push_back(port.is_string() ? port.get<std::string>() : port.dump());
    *ports = std::move(texts);
  }
}

// Whether `path` (relative ones taken from `directory`) stays inside `directory`.
std::optional<QString> pathInside(const QString& directory, const QString& path) {
  // Both sides are cleaned so that ".." and doubled slashes are resolved before the comparison:
  // with root "/p/p1", "../p2/x" becomes "/p/p2/x" and is refused.
  const QString root = QDir::cleanPath(directory);
  const QString resolved = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : root + "/" + path);
  // The added slash keeps a sibling such as "/p/p1x/a" from passing as part of "/p/p1". It also
  // refuses the directory itself, which is what an empty path resolves to.
  if (!resolved.startsWith(root + "/")) return std::nullopt;
  return resolved;
}

// Downloaded providers are kept in the profile's providers directory under the MD5 of their
// address; a local "file" provider may only read from that directory.
void placeProviders(Json& config, const char* key, const QString& kind,
                    const QString& providersDir) {
  const auto section = config.find(key);
  if (section == config.end() || !section->is_object()) return;
  std::vector<std::string> outside;
  for (const auto& item : section->items()) {
    Json& provider = item.value();
    if (!provider.is_object()) continue;
    const auto type = provider.find("type");
    if (type == provider.end() || !type->is_string()) continue;
    if (*type == "http") {
      const auto url = provider.find("url");
      if (url == provider.end() || !url->is_string()) continue;
      // A path written by the subscription is replaced, so the file's place depends on the url and
      // the kind alone.
      provider["path"] =
          providerFilePath(providersDir, kind, url->get<std::string>()).toStdString();
    } else if (*type == "file") {
      const auto path = provider.find("path");
      const auto inside =
          path != provider.end() && path->is_string()
              ? pathInside(providersDir, QString::fromStdString(path->get<std::string>()))
              : std::nullopt;
      if (inside) {
        *path = inside->toStdString();
      } else {
        // Erased after the loop, as erasing here would invalidate the iteration. A missing or
        // non-text path ends up here too.
        outside.push_back(item.key());
      }
    }
  }
  for (const auto& name : outside)
    section->erase(name);
}

// The subscription's DNS servers and proxy servers, for the log redactor.
void collectSensitiveWords(const Json& config) {
  // Going through text yields a plain nlohmann::json, whichever Json type the records use. The DNS
  // section is passed on whole, whatever its shape, while a proxy contributes just its "server"
  // text.
  nlohmann::json servers = nlohmann::json::object();
  const auto dns = config.find("dns");
  if (dns != config.end()) servers["dns"] = nlohmann::json::parse(dns->dump());
  const auto proxies = config.find("proxies");
  if (proxies != config.end() && proxies->is_array()) {
    nlohmann::json list = nlohmann::json::array();
    for (const Json& proxy : *proxies) {
      if (!proxy.is_object()) continue;
      const auto server = proxy.find("server");
      if (server != proxy.end() && server->is_string())
        list.push_back({{"server", server->get<std::string>()}});
    }
    servers["proxies"] = std::move(list);
  }
  shell::Redactor::collectSensitiveWords(servers);
}

Json settingsDns(const records::Dns& dns, bool profileDnsEnabled) {
  Json written = records::WriteRecord(dns);
  if (!profileDnsEnabled) written["nameserver"].push_back("system://");
  Json policy = Json::object();
  for (const auto& [name, value] : dns.nameserverPolicy.entries())
    policy[name] = addressValue(value);
  written["nameserver-policy"] = std::move(policy);
  return written;
}

// Takes the profile's rules by value so that they can be moved into the result. A missing or null
// list counts as empty, while any other kind of value throws even when the override would have
// replaced it.
Json ruleList(Json profileRules, const records::Profile& profile, bool scriptCurrent) {
  if (profileRules.is_null()) profileRules = Json::array();
  if (!profileRules.is_array())
    throw CoreConfigError("configuration section \"rules\" is not a list");
  const records::OverrideData& override = profile.overrideData;
  if (!override.enable || scriptCurrent) return profileRules;
  Json result = Json::array();
  for (const auto& value : override.RuleValues())
    result.push_back(value);
  // The override's values already stand in front. With the type "added" the profile's rules follow
  // them; otherwise they are left out.
  if (override.rule.type == records::OverrideRuleType::added) {
    for (auto& rule : profileRules)
      result.push_back(std::move(rule));
  }
  return result;
}

}  // namespace

// The same url always gives the same name within a kind, and a url's own slashes or dots cannot
// reach the path because just the hex digest is used.
QString providerFilePath(const QString& providersDir, const QString& kind, const std::string& url) {
  const QByteArray digest =
      QCryptographicHash::hash(QByteArray::fromStdString(url), QCryptographicHash::Md5).toHex();
  return QDir::cleanPath(providersDir) + "/" + kind + "/" + QString::fromLatin1(digest);
}

// Takes the map by value and returns it changed, so the caller's copy stays intact. Without a
// profile the result is an empty map, decided before the shape of config is looked at.
Json buildCoreConfig(Json config, const CoreConfigInputs& inputs) {
  if (!inputs.profile) return Json::object();
  if (!config.is_object()) throw CoreConfigError("the profile's configuration is not a map");
  const records::Profile& profile = *inputs.profile;

  dropListenersAndControllers(config);
  const Json settings = records::WriteRecord(inputs.settings);
  writeSettings(config, settings, inputs.controllerSecret);
  writeTun(config, inputs.settings.tun.ForRouteMode(inputs.routeMode));
  config["geodata-loader"] = settings["geodata-loader"];
  sniffPortsAsTexts(config);
  sectionMap(config, "profile");
  placeProviders(config, "proxy-providers", QStringLiteral("proxies"), inputs.providersDir);
  placeProviders(config, "rule-providers", QStringLiteral("rules"), inputs.providersDir);
  // (Looked up again: a reference into the map does not survive an insertion.)
  sectionMap(config, "profile")["store-selected"] = false;
  config["geox-url"] = settings["geox-url"];
  config["global-ua"] = settings["global-ua"];

  Json& hosts = sectionMap(config, "hosts");
  for (const auto& [name, value] : inputs.settings.hosts.entries())
    hosts[name] = addressValue(value);

  bool useProfileDns = false;
  const auto dnsFound = config.find("dns");
  // Having one non-empty server entry is enough here. "enable" is then forced to true, because a
  // section kept in preference to the user's settings would otherwise stay off.
  if (profile.url == kOfficialProfileUrl && dnsFound != config.end() && dnsFound->is_object()) {
    const Json& dns = *dnsFound;
    if (isNonEmpty(dns, "nameserver-policy", true) ||
        isNonEmpty(dns, "proxy-server-nameserver", false) || isNonEmpty(dns, "nameserver", false)) {
      (*dnsFound)["enable"] = true;
      useProfileDns = true;
    }
  }

  // Must run before the DNS section may be replaced below, or the subscription's DNS servers would
  // never reach the redactor.
  collectSensitiveWords(config);

  Json& dns = config["dns"];
  if (dns.is_null()) dns = Json::object();
  // Just the boolean true counts; a section that is not a map is treated as disabled. The flag is
  // taken before the assignment below because settingsDns needs the profile's state, not the new
  // one.
  const bool enabled = dns.is_object() && dns.contains("enable") && dns["enable"] == true;
  if (!useProfileDns && (inputs.overrideDns || !enabled))
    dns = settingsDns(inputs.settings.dns, enabled);

  const auto rules = config.find("rules");
  // The list is moved out and its key erased before "rule" is inserted, since the insertion could
  // invalidate the iterator. A "rule" key from the subscription is overwritten.
  Json ruleSource = rules == config.end() ? Json() : std::move(*rules);
  if (rules != config.end()) config.erase("rules");
  config["rule"] = ruleList(std::move(ruleSource), profile, inputs.userScriptCurrent);
  return config;
}

}  // namespace nerovik::core
