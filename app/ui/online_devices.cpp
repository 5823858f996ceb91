/*
 * Turns the panel's loosely typed device answer into plain structs and makes the row texts from
 * them. Each value passes through a lenient reader, so a wrong type becomes empty text, 0 or
 * false; only a list element that is not an object stops the read.
 */
#include "app/ui/online_devices.h"

#include <QJsonArray>
#include <cmath>
#include <stdexcept>

namespace nerovik::ui {
namespace {

QString textOf(const QJsonValue& value) {
  if (value.isUndefined() || value.isNull()) return {};
  if (value.isString()) return value.toString();
  if (value.isBool()) return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
  if (value.isDouble()) {
    const double number = value.toDouble();
    // Whole numbers are printed as integers, since the default format keeps six digits: 7654321
    // would become "7.65432e+06".
    if (number == std::floor(number) && std::abs(number) < 1e15)
      return QString::number(static_cast<qint64>(number));
    return QString::number(number);
  }
  return {};
}

bool flagOf(const QJsonValue& value) {
  // True, 1 and "1" count as set; the text "true" and the number 2 do not.
  return (value.isBool() && value.toBool()) || lenientInteger(value) == 1;
}

OnlineDevice deviceFrom(const QJsonObject& object) {
  OnlineDevice device;
  device.ip = textOf(object.value("ip"));
  device.device = textOf(object.value("device"));
  device.location = textOf(object.value("location"));
  const QJsonValue client = object.value("client");
  device.client = textOf(client.isUndefined() || client.isNull() ? object.value("name") : client);
  device.online = flagOf(object.value("online"));
  const qint64 seen = lenientInteger(object.value("last_seen_at"));
  if (seen >= 1) {
    // Up to 100,000,000,000 the value is taken as seconds, above that as milliseconds: 1700000000
    // is multiplied by 1000, while 1700000000123 stays. Zero or less leaves the time unset.
    const qint64 millis = seen <= 100'000'000'000 ? seen * 1000 : seen;
    device.lastSeenAt = QDateTime::fromMSecsSinceEpoch(millis).toLocalTime();
  }
  return device;
}

}  // namespace

qint64 lenientInteger(const QJsonValue& value) {
  // A real beyond the integer range has no integer value: it reads as 0.
  const auto truncated = [](double real) -> qint64 {
    // Just under the 64-bit limit of about 9.22e18, because casting a real outside the range is
    // undefined.
    if (!std::isfinite(real) || std::abs(real) >= 9.2e18) return 0;
    return static_cast<qint64>(std::trunc(real));
  };
  if (value.isBool()) return value.toBool() ? 1 : 0;
  if (value.isDouble()) return truncated(value.toDouble());
  if (value.isString()) {
    bool ok = false;
    // Whole text is tried first because a double loses digits above 2^53; "3.9" fails here and is
    // truncated to 3 below.
    const qint64 whole = value.toString().trimmed().toLongLong(&ok);
    if (ok) return whole;
    const double real = value.toString().trimmed().toDouble(&ok);
    if (ok) return truncated(real);
  }
  return 0;
}

OnlineDevices onlineDevicesFromJson(const QJsonObject& answer) {
  OnlineDevices result;
  QJsonValue list = answer.value("devices");
  // Only a missing or null list falls back; an empty one is an answer.
  if (list.isUndefined() || list.isNull()) list = answer.value("identities");
  if (list.isArray()) {
    for (const QJsonValue& element : list.toArray()) {
      if (!element.isObject()) throw std::runtime_error("device entry is not an object");
      result.devices.push_back(deviceFrom(element.toObject()));
    }
  }
  const qint64 limit = lenientInteger(answer.value("limit"));
  // A limit of 0 or less means none.
  if (limit >= 1) result.limit = limit;
  result.onlineCount = lenientInteger(answer.value("online_count"));
  result.overLimit = flagOf(answer.value("over_limit"));
  return result;
}

QString deviceRowTitle(const OnlineDevice& device) {
  QStringList parts;
  if (!device.device.isEmpty()) parts << device.device;
  if (!device.client.isEmpty() && device.client != device.device) parts << device.client;
  return parts.isEmpty() ? device.ip : parts.join(QStringLiteral(" · "));
}

QString deviceRowDetail(const OnlineDevice& device) {
  return device.location.isEmpty() ? device.ip
                                   : device.ip + QStringLiteral(" · ") + device.location;
}

}  // namespace nerovik::ui
