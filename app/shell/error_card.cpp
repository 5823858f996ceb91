#include "app/shell/error_card.h"

#include "app/shell/classify_error.h"
#include "app/shell/error_registry.h"
#include "app/shell/ui_language.h"

namespace nerovik::shell {

ErrorCard::ErrorCard(ErrorActionHost& host, const QString& message, std::function<void()> retry,
                     bool allowSwitchLine)
    : host_(host), retry_(std::move(retry)) {
  const auto info = ErrorRegistry::lookup(message);
  offer(info ? availableActions(host, *info, allowSwitchLine) : std::vector<NvErrorAction>{});
}

ErrorCard::ErrorCard(ErrorActionHost& host, const std::exception& error,
                     std::function<void()> retry, bool allowSwitchLine, NvErrorStage stage)
    : host_(host), retry_(std::move(retry)) {
  offer(availableActions(host, classifyError(error, stage, false), allowSwitchLine));
}

void ErrorCard::offer(const std::vector<NvErrorAction>& actions) {
  for (NvErrorAction action : actions.empty() ? std::vector{NvErrorAction::retry} : actions) {
    switch (action) {
      case NvErrorAction::retry:
        buttons_.push_back({action, pickText(QString::fromUtf8("重试"), "Retry"), "sync"});
        break;
      case NvErrorAction::switchLine:
        buttons_.push_back(
            {action, pickText(QString::fromUtf8("切换线路"), "Switch line"), "alt_route"});
        break;
      case NvErrorAction::contactSupport:
        buttons_.push_back(
            {action, pickText(QString::fromUtf8("联系客服"), "Contact support"), "support_agent"});
        break;
    }
  }
}

void ErrorCard::tap(NvErrorAction action) const {
  runAction(host_, action, retry_);
}

}  // namespace nerovik::shell
