/*
 * Turns the remote configuration JSON into a RemoteConfig and back. Reading is lenient:
 * alternative member names are accepted, texts are mostly trimmed, and unusable entries are
 * dropped one by one rather than failing the whole. Writing uses one name for each member, and the
 * two selected bases are written along with the rest, so a choice survives being stored and read
 * again.
 */
#include "app/panel/remote_config.h"

#include <QUrl>
#include <nlohmann/json.hpp>

#include "app/panel/base_url.h"
#include "app/panel/build_settings.h"
#include "app/panel/json_readers.h"

namespace nerovik::panel {
namespace {

// Only a missing or null first member gives way to the other name; an empty text or list under the
// first name still wins. The result can be a null pointer or a JSON null, so callers have to cope
// with both.
const Json* either(const Json& object, const char* key, const char* otherKey) {
  const Json* found = member(object, key);
  if (found && !found->is_null()) return found;
  return member(object, otherKey);
}

// A text gives a list of itself, a list its elements' texts; entries trimmed, empties dropped,
// then normalised as API bases. An entry without a host after that ("http://" becomes "http:")
// is no address at all and would read back as another one, so it is dropped.
QStringList baseList(const Json* value) {
  QStringList raw;
  if (value && value->is_string()) {
    raw.append(jsonText(value).trimmed());
  } else if (value && value->is_array()) {
    for (const Json& element : *value)
      raw.append(jsonText(&element).trimmed());
  }
  QStringList bases;
  for (const QString& entry : raw) {
    // Blank entries never reach normaliseBase, and the host check runs on the normalised form
    // because that is what gets kept.
    const QString base = entry.isEmpty() ? QString() : normaliseBase(entry);
    if (!base.isEmpty() && !hostOf(base).isEmpty()) bases.append(base);
  }
  return bases;
}

// Anything but an object gives an empty map, and null or blank values are left out: {"a": " 1.2 ",
// "b": ""} keeps only "a" with "1.2".
TextMap textMap(const Json* value) {
  TextMap map;
  if (!value || !value->is_object()) return map;
  for (auto it = value->begin(); it != value->end(); ++it) {
    if (it.value().is_null()) continue;
    const QString text = jsonText(&it.value()).trimmed();
    if (!text.isEmpty()) map[QString::fromStdString(it.key())] = text;
  }
  return map;
}

const Json* findObjectMember(const Json& object, const char* key) {
  const Json* found = member(object, key);
  return found && found->is_object() ? found : nullptr;
}

// Only a JSON true counts, not 1 or "true", so a loosely typed value cannot force an update.
bool isTrue(const Json* value) {
  return value && value->is_boolean() && value->get<bool>();
}

// Text that is no whole number, or one too large for an int, gives none; spaces around it are
// allowed.
std::optional<int> methodId(const QString& text) {
  bool ok = false;
  const int id = text.trimmed().toInt(&ok);
  if (!ok) return std::nullopt;
  return id;
}

// Accepts an object keyed by method id or a list of objects that carry their id. An entry is
// skipped when its id or its switch is unreadable, and when two entries give the same id the later
// one wins.
std::map<int, PaySwitch> paySplitOf(const Json* value) {
  std::map<int, PaySwitch> switches;
  if (!value) return switches;
  if (value->is_object()) {
    for (auto it = value->begin(); it != value->end(); ++it) {
      auto id = methodId(QString::fromStdString(it.key()));
      auto paySwitch = PaySwitch::fromJson(it.value());
      if (id && paySwitch) switches[*id] = *paySwitch;
    }
  } else if (value->is_array()) {
    for (const Json& element : *value) {
      if (!element.is_object()) continue;
      auto id = methodId(jsonText(member(element, "id")));
      // The whole element is read as the switch, so the channel members sit beside the id, as in
      // {"id": 3, "alipay": "A"}.
      auto paySwitch = PaySwitch::fromJson(element);
      if (id && paySwitch) switches[*id] = *paySwitch;
    }
  }
  return switches;
}

ChatConfig chatOf(const Json& object) {
  const Json* chat = findObjectMember(object, "chatwoot");
  // These defaults hold in full only when there is no chat object. Once there is one, a blank base
  // address keeps the default, but the token is taken as sent, even when empty.
  ChatConfig config{QString::fromLatin1(kDefaultChatBaseUrl), buildSettings().chatWebsiteToken};
  if (!chat) return config;
  const QString base = jsonText(member(*chat, "base_url")).trimmed();
  if (!base.isEmpty()) config.baseUrl = normaliseBase(base);
  config.websiteToken = jsonText(member(*chat, "website_token")).trimmed();
  return config;
}

VersionInfo versionOf(const Json& object) {
  VersionInfo info;
  const Json* version = findObjectMember(object, "version");
  if (!version) return info;
  info.latest = jsonText(member(*version, "latest"));
  info.latests = textMap(member(*version, "latests"));
  info.minVersion = jsonText(member(*version, "min_version")).trimmed();
  info.downloadUrl = jsonText(either(*version, "download_url", "download_page"));
  info.downloadUrls = textMap(member(*version, "download_urls"));
  info.force = isTrue(member(*version, "force")) || isTrue(member(*version, "force_update"));
  info.changelog = jsonText(member(*version, "changelog"));
  // The member can be one text or a map. Only a text fills the single checksum.
  const Json* sha256 = member(*version, "sha256");
  if (sha256 && sha256->is_string()) info.sha256 = jsonText(sha256).trimmed();
  const Json* sha256s = member(*version, "sha256s");
  // Without its own map member, a map sent under the single name is used instead; if that holds a
  // text, textMap gives an empty map.
  info.sha256s = textMap(sha256s && !sha256s->is_null() ? sha256s : sha256);
  return info;
}

// Returns the text unchanged when it is a strictly valid https address with a host, and otherwise
// nothing, which leaves the report address unset.
QString httpsUrlOrEmpty(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  if (url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty()) return text;
  return {};
}

Json listJson(const QStringList& list) {
  Json array = Json::array();
  for (const QString& entry : list)
    array.push_back(entry.toStdString());
  return array;
}

Json mapJson(const TextMap& map) {
  Json object = Json::object();
  for (const auto& entry : map)
    object[entry.first.toStdString()] = entry.second.toStdString();
  return object;
}

}  // namespace

RemoteConfig RemoteConfig::fromJson(const Json& object) {
  RemoteConfig config;
  config.apiBase = baseList(either(object, "api_base", "api_bases"));
  config.subBase = baseList(either(object, "sub_base", "sub_bases"));
  config.siteUrl = jsonText(either(object, "site_url", "app_url"));
  config.notice = jsonText(member(object, "notice"));
  config.supportUrl = jsonText(either(object, "support_url", "customer_service_url")).trimmed();
  config.chatwoot = chatOf(object);
  config.version = versionOf(object);
  config.updatedAt = jsonText(member(object, "updated_at"));
  // Without this member the route settings keep their defaults.
  const Json* route = member(object, "official_subscribe");
  if (route) config.officialSubscribe = RouteConfig::fromJson(*route);
  config.paySplit = paySplitOf(member(object, "pay_split"));
  config.selectedApiBaseField = jsonText(member(object, "_selected_api_base"));
  config.selectedSubBaseField = jsonText(member(object, "_selected_sub_base"));
  config.perfReportUrl = httpsUrlOrEmpty(jsonText(member(object, "perf_report_url")).trimmed());
  return config;
}

// Lists are written as lists even if they were read from a single text, and alternative names are
// replaced by the first ones, so the output can differ from the JSON that was read.
Json RemoteConfig::toJson() const {
  Json object = Json::object();
  object["api_base"] = listJson(apiBase);
  object["sub_base"] = listJson(subBase);
  object["site_url"] = siteUrl.toStdString();
  object["notice"] = notice.toStdString();
  object["support_url"] = supportUrl.toStdString();
  object["chatwoot"] = {{"base_url", chatwoot.baseUrl.toStdString()},
                        {"website_token", chatwoot.websiteToken.toStdString()}};
  Json versionJson = Json::object();
  versionJson["latest"] = version.latest.toStdString();
  // An empty map is left out here, while the download addresses are written even when empty; both
  // read back as an empty map.
  if (!version.latests.empty()) versionJson["latests"] = mapJson(version.latests);
  versionJson["min_version"] = version.minVersion.toStdString();
  versionJson["download_url"] = version.downloadUrl.toStdString();
  versionJson["download_urls"] = mapJson(version.downloadUrls);
  versionJson["force"] = version.force;
  versionJson["changelog"] = version.changelog.toStdString();
  if (!version.sha256.isEmpty()) versionJson["sha256"] = version.sha256.toStdString();
  if (!version.sha256s.empty()) versionJson["sha256s"] = mapJson(version.sha256s);
  object["version"] = versionJson;
  object["updated_at"] = updatedAt.toStdString();
  object["official_subscribe"] = officialSubscribe.toJson();
  if (!paySplit.empty()) {
    // JSON object keys are text, so the ids are written as decimal text, which methodId turns back
    // into numbers.
    Json switches = Json::object();
    for (const auto& entry : paySplit)
      switches[std::to_string(entry.first)] = entry.second.toJson();
    object["pay_split"] = switches;
  }
  object["_selected_api_base"] = selectedApiBaseField.toStdString();
  object["_selected_sub_base"] = selectedSubBaseField.toStdString();
  if (!perfReportUrl.isEmpty()) object["perf_report_url"] = perfReportUrl.toStdString();
  return object;
}

// A stored choice wins without being checked against the list; otherwise the first base is used,
// and an empty list gives an empty text.
QString RemoteConfig::selectedApiBase() const {
  if (!selectedApiBaseField.isEmpty()) return selectedApiBaseField;
  return apiBase.isEmpty() ? QString() : apiBase.first();
}

QString RemoteConfig::selectedSubBase() const {
  if (!selectedSubBaseField.isEmpty()) return selectedSubBaseField;
  return subBase.isEmpty() ? QString() : subBase.first();
}

}  // namespace nerovik::panel
