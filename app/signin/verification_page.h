#pragma once

#include <QString>

namespace nerovik::signin {

// The text made safe inside a double-quoted HTML attribute value.
QString escapeHtmlAttribute(const QString& text);

// The local verification page: the reCAPTCHA checkbox for `siteKey`, whose callback posts the
// token to the page's own path followed by "/token". Chinese whatever the app's language, except
// the completion line, which follows it.
QString verificationPageHtml(const QString& siteKey);

}  // namespace nerovik::signin
