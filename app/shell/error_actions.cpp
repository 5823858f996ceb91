#include "app/shell/error_actions.h"

namespace nerovik::shell {

bool hasSupportChat(const SupportChannels& channels) {
  return !channels.chatBaseUrl.isEmpty() && !channels.chatWebsiteToken.isEmpty();
}

bool canContactSupport(const SupportChannels& channels) {
  if (hasSupportChat(channels)) return true;
  const QUrl url(channels.supportUrl, QUrl::TolerantMode);
  return isHttpUrlWithHost(url.isValid() ? std::optional<QUrl>(url) : std::nullopt);
}

bool isHttpUrlWithHost(const std::optional<QUrl>& url) {
  if (!url) return false;
  const QString scheme = url->scheme().toLower();
  return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
         !url->host().isEmpty();
}

std::vector<NvErrorAction> availableActions(const ErrorActionHost& host, const ErrorInfo& info,
                                            bool allowSwitchLine) {
  std::vector<NvErrorAction> actions;
  for (NvErrorAction action : info.actions) {
    if (action == NvErrorAction::switchLine && !allowSwitchLine) continue;
    if (action == NvErrorAction::contactSupport && !host.canContactSupport()) continue;
    actions.push_back(action);
  }
  return actions;
}

void runAction(ErrorActionHost& host, NvErrorAction action, const std::function<void()>& retry) {
  switch (action) {
    case NvErrorAction::contactSupport:
      host.contactSupport();
      break;
    case NvErrorAction::switchLine:
      host.switchToLinesTab();
      break;
    case NvErrorAction::retry:
      if (retry) retry();
      break;
  }
}

}  // namespace nerovik::shell
