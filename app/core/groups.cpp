#include "app/core/groups.h"

#include <QString>
#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>

namespace nerovik::core {
namespace {

using records::Json;

QString upper(const std::string& text) {
  return QString::fromStdString(text).toUpper();
}

QString lower(const std::string& text) {
  return QString::fromStdString(text).toLower();
}

bool isBuiltInName(const std::string& name) {
  static const std::array<QString, 5> kNames = {"DIRECT", "REJECT", "REJECT-DROP", "PASS",
                                                "COMPATIBLE"};
  const QString upperName = upper(name);
  return std::find(kNames.begin(), kNames.end(), upperName) != kNames.end();
}

bool isGroupType(const Json& entry) {
  if (!entry.is_object()) return false;
  const auto type = entry.find("type");
  return type != entry.end() && type->is_string() &&
         records::EnumFromJsonText<records::GroupType>(type->get<std::string>()).has_value();
}

const Proxy* memberNamed(const Group& group, const std::string& name) {
  const auto found = std::find_if(group.all.begin(), group.all.end(),
                                  [&](const Proxy& member) { return member.name == name; });
  return found == group.all.end() ? nullptr : &*found;
}

}  // namespace

std::vector<Group> groupsFromProxies(const Json& proxies) {
  if (!proxies.is_object() || proxies.empty()) return {};
  // The answer's map finds a name by a linear search; with thousands of lines listed by several
  // groups that search would be quadratic, so the entries are indexed once.
  std::unordered_map<std::string_view, const Json*> entries;
  entries.reserve(proxies.size());
  for (const auto& item : proxies.items())
    entries.emplace(item.key(), &item.value());
  auto entryNamed = [&entries](const Json& name) -> const Json* {
    if (!name.is_string()) return nullptr;
    const auto found = entries.find(name.get_ref<const std::string&>());
    return found == entries.end() ? nullptr : found->second;
  };

  const auto global = proxies.find(kGlobalGroupName);
  if (global == proxies.end() || !global->is_object()) {
    throw records::JsonReadError("no GLOBAL group in the proxies");
  }
  std::vector<const Json*> listed = {&*global};
  if (const auto all = global->find("all"); all != global->end() && all->is_array()) {
    for (const Json& name : *all) {
      const Json* entry = entryNamed(name);
      if (entry && isGroupType(*entry)) listed.push_back(entry);
    }
  }
  std::vector<Group> groups;
  for (const Json* listedEntry : listed) {
    Json entry = *listedEntry;
    Json members = Json::array();
    if (const auto all = entry.find("all"); all != entry.end() && all->is_array()) {
      for (const Json& memberName : *all) {
        if (const Json* member = entryNamed(memberName)) members.push_back(*member);
      }
    }
    entry["all"] = std::move(members);
    groups.push_back(records::ReadRecord<Group>(entry));
  }
  return groups;
}

bool isBuiltInOutbound(const Proxy& member) {
  static const std::array<QString, 6> kTypes = {"direct",      "reject", "rejectdrop",
                                                "reject-drop", "pass",   "compatible"};
  const QString type = lower(member.type);
  return isBuiltInName(member.name) ||
         std::find(kTypes.begin(), kTypes.end(), type) != kTypes.end();
}

bool isAutoGroup(const Proxy& member) {
  const QString type = lower(member.type);
  return type == "urltest" || type == "fallback" || type == "loadbalance" ||
         upper(member.name).contains(QStringLiteral("AUTO")) ||
         QString::fromStdString(member.name).contains(QStringLiteral("自动"));
}

bool isInfoNodeName(const std::string& name) {
  static const std::array<QString, 21> kWords = {
      "剩余", "到期",     "过期",   "有效期",  "流量",      "重置",  "套餐",
      "官网", "网址",     "地址",   "续费",    "客服",      "群组",  "频道",
      "公告", "距离下次", "expire", "traffic", "remaining", "reset", "website"};
  const QString lowerName = lower(name);
  return std::any_of(kWords.begin(), kWords.end(),
                     [&](const QString& word) { return lowerName.contains(word); });
}

bool isSelectable(const Proxy& member) {
  return !isInfoNodeName(member.name) && !isAutoGroup(member) && !isBuiltInOutbound(member);
}

bool isSelectableNamed(const Proxy& member, const std::string& pickedName) {
  return member.name == pickedName && isSelectable(member);
}

std::optional<Group> mainGroup(const std::vector<Group>& groups) {
  if (groups.empty()) return std::nullopt;
  std::vector<const Group*> candidates;
  for (const Group& group : groups) {
    if (group.name != kGlobalGroupName && group.hidden != true) candidates.push_back(&group);
  }
  static const std::array<QString, 3> kMainWords = {"节点选择", "PROXY", "SELECT"};
  for (const Group* group : candidates) {
    const QString name = upper(group->name);
    for (const QString& word : kMainWords) {
      if (name.contains(word)) return *group;
    }
  }
  for (const Group* group : candidates) {
    if (group->type == records::GroupType::Selector) return *group;
  }
  if (!candidates.empty()) return *candidates.front();
  for (const Group& group : groups) {
    if (group.name == kGlobalGroupName) return group;
  }
  return groups.front();
}

std::vector<Group> currentGroups(records::Mode mode, const std::vector<Group>& groups) {
  switch (mode) {
    case records::Mode::direct:
      return {};
    case records::Mode::global:
      return groups;
    case records::Mode::rule:
      break;
  }
  std::vector<Group> listed;
  for (const Group& group : groups) {
    if (group.hidden == false && group.name != kGlobalGroupName) listed.push_back(group);
  }
  return listed;
}

std::optional<Group> currentGroup(records::Mode mode, const std::vector<Group>& groups) {
  if (mode == records::Mode::direct) return std::nullopt;
  return mainGroup(groups);
}

std::optional<std::string> currentLineOf(const Group& group, const records::TextMap& selectedMap) {
  const std::string* selected = selectedMap.Find(group.name);
  if (!selected || selected->empty()) return group.now;
  if (group.all.empty() || memberNamed(group, *selected)) return *selected;
  return group.now;
}

bool needsAutoSelection(records::Mode mode, const std::vector<Group>& groups,
                        const records::TextMap& selectedMap) {
  const auto group = currentGroup(mode, groups);
  if (!group) return false;
  const auto line = currentLineOf(*group, selectedMap);
  if (!line || line->empty()) return true;
  const Proxy* member = memberNamed(*group, *line);
  if (!member) return true;
  if (isInfoNodeName(*line) || isBuiltInOutbound(*member)) return true;
  const std::string* chosen = selectedMap.Find(group->name);
  if (chosen && !chosen->empty()) return false;
  return isAutoGroup(*member);
}

std::optional<std::string> pickGroupMember(const Group& global, const Group& group,
                                           const std::optional<std::string>& line) {
  if (global.name == group.name) return std::nullopt;
  if (memberNamed(global, group.name)) return group.name;
  if (!line || line->empty() || isBuiltInName(*line)) return std::nullopt;
  if (memberNamed(global, *line)) return line;
  return std::nullopt;
}

std::optional<records::Profile> withSelection(const records::Profile& profile,
                                              const std::string& groupName,
                                              const std::string& proxyName) {
  const std::string* current = profile.selectedMap.Find(groupName);
  if (current && *current == proxyName) return std::nullopt;
  records::Profile changed = profile;
  changed.selectedMap.Set(groupName, proxyName);
  changed.isUpdating = false;
  return changed;
}

}  // namespace nerovik::core
