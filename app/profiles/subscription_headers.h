#pragma once

#include <QString>
#include <optional>

#include "app/records/profile.h"

namespace nerovik::profiles {

// The usage figures of a "subscription-userinfo" header ("upload=1; download=2; total=3;
// expire=4"). Keys are exact and case-sensitive; a missing figure, a value that is not a decimal
// integer and a malformed part (no "=", an empty part after a final ";") count as nothing, so a
// sloppy header never fails the download. No header gives four zeros.
records::SubscriptionInfo parseSubscriptionUserinfo(const std::optional<QString>& header);

// The file name a "content-disposition" header offers: "filename*" (charset''percent-encoded
// UTF-8) before "filename"; none when it offers none or only an empty one.
std::optional<QString> fileNameFromContentDisposition(const std::optional<QString>& header);

// A web page (a sign-in page, a captive portal) rather than a configuration.
bool looksLikeHtml(const QString& text);

}  // namespace nerovik::profiles
