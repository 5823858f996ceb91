#include "app/panel/panel_errors.h"

#include <nlohmann/json.hpp>

#include "app/panel/json_readers.h"
#include "app/shell/ui_language.h"

namespace nerovik::panel {
namespace {

using shell::pickText;

QString statusText(std::optional<int> status) {
  const int code = status.value_or(-1);
  switch (code) {
    case 401:
    case 403:
      return pickText(QStringLiteral("登录已失效，请重新登录"),
                      QStringLiteral("Your session has expired, please sign in again"));
    case 404:
      return pickText(QStringLiteral("接口不存在，请检查服务器配置"),
                      QStringLiteral("API not found, please check the server configuration"));
    case 422:
      return pickText(QStringLiteral("提交的内容有误"),
                      QStringLiteral("The submitted data is invalid"));
    case 429:
      return pickText(QStringLiteral("请求过于频繁，请稍后再试"),
                      QStringLiteral("Too many requests, please try again later"));
    case 500:
    case 502:
    case 503:
      return pickText(
          QStringLiteral("服务器暂时不可用，请稍后再试"),
          QStringLiteral("The server is temporarily unavailable, please try again later"));
    default:
      break;
  }
  const QString number = status ? QString::number(*status) : QStringLiteral("-");
  return pickText(QStringLiteral("请求失败（") + number + QStringLiteral("）"),
                  QStringLiteral("Request failed (") + number + QStringLiteral(")"));
}

}  // namespace

QString panelErrorText(const Json& body, std::optional<int> status) {
  const Json* errors = member(body, "errors");
  if (errors && errors->is_object() && !errors->empty()) {
    const Json& first = errors->begin().value();
    if (first.is_array() && !first.empty()) return jsonText(&first.front());
    return jsonText(&first);
  }
  for (const char* key : {"message", "msg", "error"}) {
    const Json* value = member(body, key);
    if (!value) continue;
    const QString text = jsonText(value);
    if (!text.isEmpty()) return text;
    // Only the first present member counts.
    break;
  }
  return statusText(status);
}

QString networkErrorText(const shell::HttpClientException& failure) {
  using shell::HttpFailureType;
  switch (failure.type()) {
    case HttpFailureType::connectionTimeout:
    case HttpFailureType::sendTimeout:
    case HttpFailureType::receiveTimeout:
      return pickText(
          QStringLiteral("连接服务器超时，请检查网络"),
          QStringLiteral("Connection to the server timed out, please check your network"));
    case HttpFailureType::connectionError:
      return pickText(QStringLiteral("无法连接服务器，请检查网络"),
                      QStringLiteral("Cannot reach the server, please check your network"));
    default:
      break;
  }
  static const char* const kKindNames[] = {"connectionTimeout", "sendTimeout", "receiveTimeout",
                                           "badCertificate",    "badResponse", "cancel",
                                           "connectionError",   "unknown"};
  QString detail = QString::fromStdString(failure.message());
  if (detail.isEmpty()) detail = QString::fromLatin1(kKindNames[static_cast<int>(failure.type())]);
  return pickText(QStringLiteral("网络错误："), QStringLiteral("Network error: ")) + detail;
}

}  // namespace nerovik::panel
