/*
 * Chooses the page on which the browser takes over the chat and opens it. supportBrowserUrl works
 * down from the running conversation to the configured addresses, and openSupportInBrowser passes
 * its choice on after a last check.
 */
#include "app/screens/support/support_browser.h"

#include "app/screens/support/chat_addresses.h"
#include "app/screens/support/support_chat_controller.h"
#include "app/shell/external_url.h"

namespace nerovik::support {

std::optional<QUrl> supportBrowserUrl(const shell::SupportChannels& channels,
                                      const SupportChatController* controller) {
  // Comes first so that the browser continues the same conversation, identified by the contact's
  // token.
  if (controller != nullptr && controller->contact()) {
    return widgetPageUrl(controller->baseUrl(), controller->websiteToken(),
                         controller->contact()->authToken, controller->locale());
  }
  const QUrl support(channels.supportUrl.trimmed());
  // A blank or unusable support address is skipped here, not reported, so the configured chat
  // still gets its turn.
  if (shell::isHttpUrlWithHost(support)) return support;
  if (!channels.chatBaseUrl.isEmpty() && !channels.chatWebsiteToken.isEmpty())
    return widgetPageUrl(channels.chatBaseUrl, channels.chatWebsiteToken);
  return std::nullopt;
}

bool openSupportInBrowser(const shell::SupportChannels& channels,
                          const SupportChatController* controller,
                          const shell::BrowserLaunch& launch) {
  const auto url = supportBrowserUrl(channels, controller);
  // Widget page addresses were not checked above, so they are checked here.
  if (!url || !shell::isHttpUrlWithHost(*url)) return false;
  return shell::openExternalUrl(*url, launch);
}

}  // namespace nerovik::support
