#pragma once

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <vector>

#include "app/shell/error_info.h"

namespace nerovik::shell {

// What the error actions need from the rest of the app; the main shell provides it.
class ErrorActionHost {
 public:
  virtual ~ErrorActionHost() = default;
  // Whether the current bootstrap configuration (the built-in one while it loads or failed)
  // offers a way to reach support: see canContactSupport.
  virtual bool canContactSupport() const = 0;
  virtual void contactSupport() = 0;
  // Shows the Lines tab of the main shell.
  virtual void switchToLinesTab() = 0;
};

// The support settings of a bootstrap configuration.
struct SupportChannels {
  QString chatBaseUrl;
  QString chatWebsiteToken;
  QString supportUrl;
};

// The in-app chat is configured.
bool hasSupportChat(const SupportChannels& channels);
// The in-app chat, or else a support web page, is available.
bool canContactSupport(const SupportChannels& channels);
// An http or https URL with a host.
bool isHttpUrlWithHost(const std::optional<QUrl>& url);

// The record's actions that can be offered: retry always, switching lines only when allowed,
// contact support only when the host can.
std::vector<NvErrorAction> availableActions(const ErrorActionHost& host, const ErrorInfo& info,
                                            bool allowSwitchLine);
void runAction(ErrorActionHost& host, NvErrorAction action, const std::function<void()>& retry);

}  // namespace nerovik::shell
