/*
 * Picks the answer by comparing the method name in turn and keeps no state between calls. The
 * traffic, the profile name and the dns change go through the library, while collection is left to
 * the caller's callback.
 */
#include "app/core/vpn_service_calls.h"

#include <QDateTime>

#include "app/records/core_reports.h"
#include "app/shell/app_log.h"

namespace nerovik::core {

records::Json answerVpnServiceCall(CoreLibrary& library, const std::string& method,
                                   const records::Json& argument,
                                   const std::function<void()>& forceGc) {
  using records::Json;
  if (method == "gc") {
    forceGc();
    return nullptr;
  }
  if (method == "getStartForegroundParams") {
    // Text that does not parse becomes a discarded value instead of throwing. That is no object,
    // so `fromJson` gets a null pointer and the notification is still answered.
    const Json answer = Json::parse(library.getTraffic(), nullptr, /*allow_exceptions=*/false);
    const records::Traffic traffic = records::Traffic::fromJson(
        answer.is_object() ? &answer : nullptr, QDateTime::currentMSecsSinceEpoch());
    return Json{{"title", library.getCurrentProfileName()}, {"content", traffic.ToText()}}.dump();
  }
  if (method == "status") return false;
  if (method == "dnsChanged") {
    // A number such as 7 becomes the empty text here, as `get<std::string>` would throw on it.
    const std::string dns = argument.is_string() ? argument.get<std::string>() : "";
    shell::AppLog::log(QStringLiteral("handle dns ") + QString::fromStdString(dns));
    library.updateDns(dns);
    return nullptr;
  }
  return nullptr;
}

}  // namespace nerovik::core
