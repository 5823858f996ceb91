#include "app/records/settings_parts.h"

namespace nerovik::records {

ThemeProps ThemeProps::FromJsonOrDefault(const Json& value) {
  return records::FromJsonOrDefault<ThemeProps>(value);
}

std::vector<std::string> BuiltInBypassDomains() {
  return {"*zhihu.com",     "*zhimg.com", "*jd.com",  "100ime-iat-api.xfyun.cn",
          "*360buyimg.com", "localhost",  "*.local",  "127.*",
          "10.*",           "172.16.*",   "172.17.*", "172.18.*",
          "172.19.*",       "172.2*",     "172.30.*", "172.31.*",
          "192.168.*"};
}

const Script* ScriptProps::CurrentScript() const {
  if (!currentId) return nullptr;
  for (const auto& script : scripts) {
    if (script.id == *currentId) return &script;
  }
  return nullptr;
}

}  // namespace nerovik::records
