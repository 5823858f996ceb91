#pragma once

#include <QUrl>
#include <optional>

#include "app/shell/error_actions.h"
#include "app/shell/external_url.h"

namespace nerovik::support {

class SupportChatController;

// Where the browser continues the chat: the widget page of the controller's conversation (with
// the contact's token and the locale) when it has a contact; else the configured support page;
// else the widget page of the configured chat; else none.
std::optional<QUrl> supportBrowserUrl(const shell::SupportChannels& channels,
                                      const SupportChatController* controller);

// Opens that address in the browser; false when there is none or nothing took it (the caller
// shows "无法打开链接"/"Cannot open the link").
bool openSupportInBrowser(const shell::SupportChannels& channels,
                          const SupportChatController* controller,
                          const shell::BrowserLaunch& launch);

}  // namespace nerovik::support
