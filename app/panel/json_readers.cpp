#include "app/panel/json_readers.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace nerovik::panel {
namespace {

std::optional<std::int64_t> truncated(double value) {
  // Outside this range the conversion would be undefined.
  if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) return std::nullopt;
  return static_cast<std::int64_t>(std::trunc(value));
}

std::optional<std::int64_t> integerText(const QString& text) {
  bool ok = false;
  const qlonglong value = text.trimmed().toLongLong(&ok);
  if (ok) return value;
  return std::nullopt;
}

// Numbers above it are milliseconds since the epoch, others seconds.
constexpr std::int64_t kMillisThreshold = 100'000'000'000;  // 10^11

QDateTime fromEpochNumber(std::int64_t n) {
  if (n > kMillisThreshold) return QDateTime::fromMSecsSinceEpoch(n).toLocalTime();
  return QDateTime::fromSecsSinceEpoch(n).toLocalTime();
}

}  // namespace

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::int64_t jsonInt(const Json* value, std::int64_t fallback) {
  if (!value || value->is_null()) return fallback;
  if (value->is_number_integer()) {
    if (value->is_number_unsigned()) {
      const auto n = value->get<std::uint64_t>();
      return n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                 ? fallback
                 : static_cast<std::int64_t>(n);
    }
    return value->get<std::int64_t>();
  }
  if (value->is_number_float()) return truncated(value->get<double>()).value_or(fallback);
  if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
  const QString text = jsonText(value);
  if (auto n = integerText(text)) return *n;
  bool ok = false;
  const double real = text.trimmed().toDouble(&ok);
  if (ok) return truncated(real).value_or(fallback);
  return fallback;
}

bool jsonBool(const Json* value) {
  if (value && value->is_boolean()) return value->get<bool>();
  return jsonInt(value) == 1;
}

QString jsonText(const Json* value) {
  if (!value || value->is_null()) return {};
  if (value->is_string()) return QString::fromStdString(value->get<std::string>());
  return QString::fromStdString(value->dump());
}

QStringList jsonTextList(const Json* value) {
  QStringList texts;
  if (value && value->is_array()) {
    for (const Json& element : *value)
      texts.append(jsonText(&element));
  }
  return texts;
}

double jsonMoney(const Json* value) {
  return static_cast<double>(jsonInt(value)) / 100.0;
}

std::optional<QDateTime> jsonTime(const Json* value) {
  if (!value || value->is_null()) return std::nullopt;
  if (value->is_number_integer()) return fromEpochNumber(jsonInt(value));
  const QString text = jsonText(value).trimmed();
  if (auto n = integerText(text)) return fromEpochNumber(*n);
  QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!parsed.isValid()) parsed = QDateTime::fromString(text, Qt::ISODate);
  if (!parsed.isValid()) return std::nullopt;
  return parsed.toLocalTime();
}

Json jsonSeconds(const std::optional<QDateTime>& time) {
  if (!time || !time->isValid()) return nullptr;
  const qint64 millis = time->toMSecsSinceEpoch();
  // Rounded down, also before the epoch.
  const qint64 seconds = millis >= 0 ? millis / 1000 : -((-millis + 999) / 1000);
  // Past 10^11 seconds (the year 5138) the readers take a number for milliseconds: such a
  // moment is written in milliseconds, so that what is written reads back as the same moment
  // (a far expiry date the panel uses for "never" would come back as 1973).
  if (seconds > kMillisThreshold) return millis;
  return seconds;
}

}  // namespace nerovik::panel
