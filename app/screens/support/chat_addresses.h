#pragma once

#include <QString>
#include <QUrl>

namespace nerovik::support {

// Whether a controller may be built for this chat base: "https" with a host, or "http" to a
// loopback host (a local test service). Any other base would send the contact's token, the
// messages and the user's identity in the clear.
bool isAllowedChatBase(const QString& baseUrl);

// The cable address of a chat base: a leading "http" becomes "ws" ("https" -> "wss"), the path
// "/cable".
QUrl cableUrlFor(const QString& baseUrl);

// The widget page that continues a conversation in the browser: base + "/widget" with the query
// {"website_token", "cw_conversation" (when `conversationToken` is set), "locale" (when set)};
// any query of the base is replaced.
QUrl widgetPageUrl(const QString& baseUrl, const QString& websiteToken,
                   const QString& conversationToken = {}, const QString& locale = {});

}  // namespace nerovik::support
