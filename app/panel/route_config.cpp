/*
 * Translates the subscription route between its JSON form and RouteConfig. Reading is lenient: it
 * accepts a text or a list, an alternative member name and full URLs as paths, and it drops
 * duplicates while keeping the order. Writing uses the member names that reading looks for first,
 * with lists and a plain boolean.
 */
#include "app/panel/route_config.h"

#include <QUrl>
#include <nlohmann/json.hpp>

#include "app/panel/base_url.h"
#include "app/panel/build_settings.h"
#include "app/panel/json_readers.h"

namespace nerovik::panel {
namespace {

// A text (split at commas and line breaks) or a list (each element's text form); entries
// trimmed, empty ones dropped.
QStringList textOrList(const Json* value) {
  if (!value) return {};
  if (value->is_string()) return splitListText(jsonText(value));
  QStringList entries;
  if (value->is_array()) {
    for (const Json& element : *value) {
      const QString entry = jsonText(&element).trimmed();
      if (!entry.isEmpty()) entries.append(entry);
    }
  }
  return entries;
}

const Json* firstRouteMember(const Json& object, const char* key, const char* otherKey) {
  const Json* found = member(object, key);
  // A null under the first name counts as missing, so {"paths": null, "path": "/a"} reads "/a". An
  // empty list is a value and does not fall back to the other name.
  if (found && !found->is_null()) return found;
  return member(object, otherKey);
}

QString routePath(const QString& entry) {
  QString path = entry;
  const QUrl url(entry, QUrl::StrictMode);
  if (url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty()) path = url.path();
  if (!path.startsWith(QLatin1Char('/'))) path.prepend(QLatin1Char('/'));
  return path;
}

}  // namespace

RouteConfig RouteConfig::fromJson(const Json& value) {
  RouteConfig route;
  if (!value.is_object()) return route;
  for (const QString& entry : textOrList(firstRouteMember(value, "paths", "path"))) {
    const QString path = routePath(entry);
    if (!route.paths.contains(path)) route.paths.append(path);
  }
  const Json* enabled = member(value, "enabled");
  // Only a JSON false switches the route off; a missing member, 0 or the text "false" does not.
  const bool switchedOff = enabled && enabled->is_boolean() && !enabled->get<bool>();
  // A route without paths has nothing to request, so it is disabled even when "enabled" is true.
  route.enabled = !switchedOff && !route.paths.isEmpty();
  route.clientId = jsonText(member(value, "client_id")).trimmed();
  for (const QString& entry : textOrList(firstRouteMember(value, "bases", "base"))) {
    const QString base = normaliseRouteBase(entry);
    // Duplicates are looked for after normalising, so two spellings of one base leave a single
    // entry.
    if (!base.isEmpty() && !route.bases.contains(base)) route.bases.append(base);
  }
  const QString strategy = jsonText(member(value, "strategy")).trimmed().toLower();
  // Unknown or missing strategies fall back to the given order.
  route.strategy =
      strategy == QLatin1String("random") ? RouteStrategy::random : RouteStrategy::ordered;
  route.minVersion = jsonText(member(value, "min_version")).trimmed();
  return route;
}

Json RouteConfig::toJson() const {
  Json paths = Json::array();
  // The local array hides the member of the same name, hence `this->`.
  for (const QString& path : this->paths)
    paths.push_back(path.toStdString());
  Json bases = Json::array();
  for (const QString& base : this->bases)
    bases.push_back(base.toStdString());
  Json object = Json::object();
  object["enabled"] = enabled;
  object["client_id"] = clientId.toStdString();
  object["paths"] = paths;
  object["bases"] = bases;
  object["strategy"] = strategy == RouteStrategy::random ? "random" : "ordered";
  object["min_version"] = minVersion.toStdString();
  return object;
}

}  // namespace nerovik::panel
