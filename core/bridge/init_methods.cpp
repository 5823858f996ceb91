#include "bridge/init_methods.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "constant/path.h"
#include "log/log.h"

namespace tarsel::bridge {

namespace {

std::atomic<bool> initialised{false};

// The engine's home directory as "initDrayl" gave it.
std::mutex home_dir_mutex;
std::string home_dir;

struct InitParams {
  std::string HomeDir;
  int64_t Version = 0;
};

// Payload texts are JSON documents; anything else does not decode.
std::optional<Json> PayloadDocument(const Json& data) {
  if (!data.is_string()) return std::nullopt;
  Json doc = Json::parse(data.get_ref<const std::string&>(), nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

template <class T>
bool ReadOptional(const Json& object, const char* key, T& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return false;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return false;
  } else if constexpr (std::is_integral_v<T>) {
    if (!it->is_number_integer()) return false;
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    if (!it->is_array()) return false;
    for (const Json& item : *it) {
      if (!item.is_string()) return false;
    }
  }
  out = it->get<T>();
  return true;
}

std::optional<InitParams> DecodeInitParams(const Json& data) {
  std::optional<Json> doc = PayloadDocument(data);
  if (!doc || !doc->is_object()) return std::nullopt;
  InitParams params;
  if (!ReadOptional(*doc, "home-dir", params.HomeDir) ||
      !ReadOptional(*doc, "version", params.Version)) {
    return std::nullopt;
  }
  return params;
}

// The application's state. The desktop core accepts it and does not act on it; the native
// library answers the current profile's name and the VPN settings from it.
struct AccessControl {
  bool Enable = false;
  std::string Mode;
  std::vector<std::string> AcceptList, RejectList;
};
struct VpnProps {
  bool Enable = false;
  AccessControl Access;
  bool AllowBypass = false, SystemProxy = false, Ipv6 = false;
};
struct State {
  VpnProps Vpn;
  std::string CurrentProfileName;
  bool OnlyStatisticsProxy = false;
  std::vector<std::string> BypassDomain;
};

std::mutex last_state_mutex;
Json last_state = Json::object();

std::optional<State> DecodeState(const Json& data, Json& object) {
  std::optional<Json> doc = PayloadDocument(data);
  if (!doc || !doc->is_object()) return std::nullopt;
  object = *doc;
  State state;
  bool ok = ReadOptional(*doc, "current-profile-name", state.CurrentProfileName) &&
            ReadOptional(*doc, "only-statistics-proxy", state.OnlyStatisticsProxy) &&
            ReadOptional(*doc, "bypass-domain", state.BypassDomain);
  if (auto vpn = doc->find("vpn-props"); ok && vpn != doc->end() && vpn->is_object()) {
    ok = ReadOptional(*vpn, "enable", state.Vpn.Enable) &&
         ReadOptional(*vpn, "allowBypass", state.Vpn.AllowBypass) &&
         ReadOptional(*vpn, "systemProxy", state.Vpn.SystemProxy) &&
         ReadOptional(*vpn, "ipv6", state.Vpn.Ipv6);
    if (auto ac = vpn->find("accessControl"); ok && ac != vpn->end() && ac->is_object()) {
      ok = ReadOptional(*ac, "enable", state.Vpn.Access.Enable) &&
           ReadOptional(*ac, "mode", state.Vpn.Access.Mode) &&
           ReadOptional(*ac, "acceptList", state.Vpn.Access.AcceptList) &&
           ReadOptional(*ac, "rejectList", state.Vpn.Access.RejectList);
    }
  }
  if (!ok) return std::nullopt;
  return state;
}

// A first start on a fresh machine names a home directory that does not exist yet; without it
// the cache file (and every file the engine keeps there) could not be created. Missing
// directories are made private to the user, as the engine's state is.
void EnsureHomeDir(const std::string& dir) {
  namespace fs = std::filesystem;
  if (dir.empty()) return;
  std::error_code ec;
  fs::path made;
  for (const fs::path& part : fs::path(dir)) {
    made /= part;
    if (fs::is_directory(made, ec)) continue;
    if (!fs::create_directory(made, ec) && ec) break;
    fs::permissions(made, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) break;
  }
  if (ec) log::Warnln("can't create home directory %s: %s", dir, ec.message());
}

}  // namespace

Immediate initDrayl(const Json& data) {
  std::optional<InitParams> params = DecodeInitParams(data);
  if (!params) return {false};
  // The flag and the directory change together, so a reader never sees the flag set before
  // the directory it stands for.
  std::lock_guard lock(home_dir_mutex);
  if (!initialised.load()) {
    home_dir = params->HomeDir;
    EnsureHomeDir(params->HomeDir);
    constant::SetHomeDir(params->HomeDir);
    initialised.store(true);
  }
  return {true};
}

Immediate getIsInit(const Json&) {
  return {initialised.load()};
}

Immediate setState(const Json& data) {
  Json object;
  if (DecodeState(data, object)) {
    std::lock_guard lock(last_state_mutex);
    last_state = std::move(object);
  }
  return {true};
}

Json LastState() {
  std::lock_guard lock(last_state_mutex);
  return last_state;
}

bool IsInit() {
  return initialised.load();
}
void ClearInit() {
  initialised.store(false);
}

std::string EngineHomeDir() {
  std::lock_guard lock(home_dir_mutex);
  return home_dir;
}

}  // namespace tarsel::bridge
