// /rules: the rule list with hit statistics, and switching single rules off and on.
#include "common/strfmt/rfc3339.h"
#include "constant/rule.h"
#include "hub/route/reply.h"
#include "hub/route/routes.h"
#include "tunnel/tunnel.h"

namespace tarsel::hub::route {

namespace {

std::string TimeText(std::chrono::system_clock::time_point t) {
  // Never hit or missed: the Unix epoch.
  return FormatRFC3339Nano(t);
}

int64_t RecordCount(const constant::Rule& rule) {
  const constant::RuleType type = rule.RuleType();
  if (type != constant::RuleType::GeoSite && type != constant::RuleType::GeoIP) return -1;
  if (auto* group = dynamic_cast<const constant::RuleGroup*>(&rule)) return group->GetRecodeSize();
  return -1;
}

Task<void> getRules(Request&, ResponseWriter& w) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  auto rules = tunnel::DefaultTunnel()->Rules();
  if (rules) {
    for (size_t i = 0; i < rules->size(); ++i) {
      const constant::Rule& rule = *(*rules)[i];
      nlohmann::ordered_json item;
      item["index"] = i;
      item["type"] = constant::String(rule.RuleType());
      item["payload"] = rule.Payload();
      item["proxy"] = rule.Adapter();
      const constant::Rule* sized = &rule;
      if (auto* wrapper = dynamic_cast<const constant::RuleWrapper*>(&rule)) {
        if (auto inner = wrapper->Unwrap()) {
          item["size"] = RecordCount(*inner);
        } else {
          item["size"] = -1;
        }
        item["extra"] = nlohmann::ordered_json{{"disabled", wrapper->IsDisabled()},
                                               {"hitCount", wrapper->HitCount()},
                                               {"hitAt", TimeText(wrapper->HitAt())},
                                               {"missCount", wrapper->MissCount()},
                                               {"missAt", TimeText(wrapper->MissAt())}};
        sized = nullptr;
      }
      if (sized) item["size"] = RecordCount(*sized);
      list.push_back(std::move(item));
    }
  }
  nlohmann::ordered_json body;
  body["rules"] = std::move(list);
  co_await RenderJSONText(w, 200, EncodeJSON(body));
}

Task<void> disableRules(Request& r, ResponseWriter& w) {
  std::optional<nlohmann::json> body = co_await DecodeJSONObjectBody(r, w);
  if (!body) co_return;
  std::vector<std::pair<int64_t, bool>> changes;
  for (const auto& [key, value] : body->items()) {
    char* end = nullptr;
    errno = 0;
    const long long index = std::strtoll(key.c_str(), &end, 10);
    if (key.empty() || *end != '\0' || errno != 0 || !value.is_boolean()) {
      co_await RenderError(w, 400, ErrBadRequest);
      co_return;
    }
    changes.emplace_back(index, value.get<bool>());
  }
  auto rules = tunnel::DefaultTunnel()->Rules();
  for (const auto& [index, disabled] : changes) {
    if (!rules || index < 0 || static_cast<size_t>(index) >= rules->size()) continue;
    if (auto* wrapper = dynamic_cast<constant::RuleWrapper*>((*rules)[index].get()))
      wrapper->SetDisabled(disabled);
  }
  co_await RenderNoContent(w);
}

}  // namespace

void ruleRouter(Router& r) {
  r.Handle("GET", "/rules", getRules);
  r.Handle("GET", "/rules/", getRules);
  r.Handle("PATCH", "/rules/disable", disableRules);
}

}  // namespace tarsel::hub::route
