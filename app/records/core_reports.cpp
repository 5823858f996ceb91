#include "app/records/core_reports.h"

#include <cstdio>

namespace nerovik::records {

ExternalProvider ExternalProvider::fromJson(const Json& object) {
  // The generic reader takes every field but the core's form of the subscription information.
  Json rest = object;
  Json info = nullptr;
  if (rest.is_object() && rest.contains("subscription-info")) {
    info = rest["subscription-info"];
    rest.erase("subscription-info");
  }
  ExternalProvider provider = ReadRecord<ExternalProvider>(rest);
  if (!info.is_null()) provider.subscriptionInfo = SubscriptionInfo::FromCoreJson(info);
  return provider;
}

Log Log::FromCoreJson(const Json& object) {
  Log log = ReadRecord<Log>(object);
  log.dateTime = DateTime::Now().ToIso8601();
  return log;
}

Connection Connection::fromJson(const Json& object) {
  Connection connection = ReadRecord<Connection>(object);
  for (const Json* amount : {&connection.upload, &connection.download}) {
    if (!amount->is_null() && !amount->is_number()) FailRead("Connection: expected a number");
  }
  return connection;
}

TrafficUnit TrafficValue::Unit() const {
  constexpr std::int64_t k = 1024;
  if (bytes > k * k * k * k) return TrafficUnit::TB;
  if (bytes > k * k * k) return TrafficUnit::GB;
  if (bytes > k * k) return TrafficUnit::MB;
  if (bytes > k) return TrafficUnit::KB;
  return TrafficUnit::B;
}

std::string TrafficValue::ToText() const {
  TrafficUnit unit = Unit();
  double divisor = 1;
  for (int i = 0; i < EnumIndex(unit); ++i)
    divisor *= 1024;
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%.2f", static_cast<double>(bytes) / divisor);
  std::string number = buffer;
  if (number.find('.') != std::string::npos) {
    while (number.back() == '0')
      number.pop_back();
    if (number.back() == '.') number.pop_back();
  }
  return number + EnumName(unit);
}

Traffic Traffic::fromJson(const Json* answer, std::int64_t nowMillis) {
  Traffic traffic;
  traffic.time = nowMillis;
  if (answer == nullptr || answer->is_null()) return traffic;
  if (!answer->is_object()) FailRead("Traffic: expected an object");
  auto take = [&](const char* key, TrafficValue& out) {
    auto it = answer->find(key);
    if (it == answer->end() || it->is_null()) return;
    if (!it->is_number_integer()) FailRead(std::string("Traffic: ") + key + " is not an integer");
    out.bytes = it->get<std::int64_t>();
  };
  take("up", traffic.up);
  take("down", traffic.down);
  return traffic;
}

std::string Traffic::ToText() const {
  return up.ToText() + "↑ " + down.ToText() + "↓";
}

std::optional<DelayTable> WithDelay(const DelayTable& table, const Delay& delay) {
  auto byUrl = table.find(delay.url);
  if (byUrl != table.end()) {
    auto byName = byUrl->second.find(delay.name);
    const std::optional<std::int64_t> current =
        byName == byUrl->second.end() ? std::nullopt : byName->second;
    if (current == delay.value) return std::nullopt;
  } else if (!delay.value) {
    // Nothing stored counts as "no result": setting no result changes nothing.
    return std::nullopt;
  }
  DelayTable next = table;
  next[delay.url][delay.name] = delay.value;
  return next;
}

}  // namespace nerovik::records
