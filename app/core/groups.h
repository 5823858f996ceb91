#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/records/core_reports.h"
#include "app/records/enums.h"
#include "app/records/profile.h"

// The core's proxies and groups as the screens see them: which groups there are, which one is
// "the lines", which member of it is the current line, and what the user's choice changes.
namespace nerovik::core {

using records::Group;
using records::Proxy;

inline constexpr const char* kGlobalGroupName = "GLOBAL";

// Reshapes the getProxies answer into groups, GLOBAL first, then the groups GLOBAL lists.
// An empty answer gives no groups; an answer without GLOBAL, or a group entry that cannot be
// read, throws (the refresh then stores an empty list).
std::vector<Group> groupsFromProxies(const records::Json& proxies);

// DIRECT, REJECT and the other outbounds the engine has built in, by name or type.
bool isBuiltInOutbound(const Proxy& member);
// An automatic group by type (url-test, fallback, load-balance) or by name (AUTO, 自动).
bool isAutoGroup(const Proxy& member);
// A subscription's notice carried as a node name (traffic left, expiry, web site...).
bool isInfoNodeName(const std::string& name);
// A member the user may pick as a line.
bool isSelectable(const Proxy& member);
// The same, for the member named `pickedName` only.
bool isSelectableNamed(const Proxy& member, const std::string& pickedName);

// The group the screens treat as "the lines".
std::optional<Group> mainGroup(const std::vector<Group>& groups);

// The groups listed for `mode`: none in direct mode, all in global mode, and in rule mode the
// groups that are explicitly not hidden, without GLOBAL.
std::vector<Group> currentGroups(records::Mode mode, const std::vector<Group>& groups);

// The main group unless the mode is direct.
std::optional<Group> currentGroup(records::Mode mode, const std::vector<Group>& groups);

// The current line of `group`: the user's choice in `selectedMap` while the group still has
// that member (or has no members at all), else what the core says the group uses.
std::optional<std::string> currentLineOf(const Group& group, const records::TextMap& selectedMap);

// Whether the app must choose a line itself: there is no usable current line, or the group
// follows an automatic group that nobody chose.
bool needsAutoSelection(records::Mode mode, const std::vector<Group>& groups,
                        const records::TextMap& selectedMap);

// The member GLOBAL should point at so that global mode uses `line` of `group`: the group
// itself when GLOBAL lists it, else the line when GLOBAL lists that and it is no built-in.
std::optional<std::string> pickGroupMember(const Group& global, const Group& group,
                                           const std::optional<std::string>& line);

// `profile` with `groupName` set to `proxyName` in its selected map; none when it is already
// so (nothing to store).
std::optional<records::Profile> withSelection(const records::Profile& profile,
                                              const std::string& groupName,
                                              const std::string& proxyName);

}  // namespace nerovik::core
