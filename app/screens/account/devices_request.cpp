/*
 * Fetches the device list and converts it to Qt's JSON type, giving an empty object when the
 * answer is no object.
 */
#include "app/screens/account/devices_request.h"

#include <QJsonDocument>
#include <nlohmann/json.hpp>

#include "app/panel/panel_client.h"

namespace nerovik::account {

QCoro::Task<QJsonObject> fetchDevices(panel::PanelClient& client) {
  const panel::Json answer = co_await client.getJson(QStringLiteral("/api/v1/user/devices"));
  if (!answer.is_object()) co_return QJsonObject();
  // With the default handler, dump would throw on invalid UTF-8.
  const std::string text = answer.dump(-1, ' ', false, panel::Json::error_handler_t::replace);
  co_return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

}  // namespace nerovik::account
