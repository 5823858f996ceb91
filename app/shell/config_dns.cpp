#include "app/shell/config_dns.h"

#include <nlohmann/json.hpp>

namespace nerovik::shell {

bool ensureDnsEnabled(nlohmann::json& config) {
  if (!config.is_object()) return false;
  const auto dns = config.find("dns");
  if (dns == config.end() || !dns->is_object()) return false;
  auto nonEmpty = [&dns](const char* key, bool wantMap) {
    const auto value = dns->find(key);
    if (value == dns->end()) return false;
    return (wantMap ? value->is_object() : value->is_array()) && !value->empty();
  };
  if (nonEmpty("nameserver-policy", true) || nonEmpty("proxy-server-nameserver", false) ||
      nonEmpty("nameserver", false)) {
    (*dns)["enable"] = true;
    return true;
  }
  return false;
}

}  // namespace nerovik::shell
