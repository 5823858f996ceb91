#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>
#include <vector>

namespace nerovik::ui {

// One device that fetched the subscription or connected lately, as the panel reports it.
struct OnlineDevice {
  QString ip;
  QString client;
  QString device;
  bool online = false;
  std::optional<QDateTime> lastSeenAt;
  QString location;
};

struct OnlineDevices {
  std::vector<OnlineDevice> devices;
  qint64 onlineCount = 0;
  std::optional<qint64> limit;  // none: the plan has no device limit
  bool overLimit = false;
};

// An integer, a real number (truncated), a boolean (1 or 0) or numeric text; 0 otherwise.
qint64 lenientInteger(const QJsonValue& value);
// The answer of "/api/v1/user/devices". A list element that is not an object fails the read
// (std::runtime_error).
OnlineDevices onlineDevicesFromJson(const QJsonObject& answer);

// The row's title: device and client (left out when equal), joined by " · ", else the IP.
QString deviceRowTitle(const OnlineDevice& device);
// The IP, and " · " with the location when there is one.
QString deviceRowDetail(const OnlineDevice& device);

}  // namespace nerovik::ui
