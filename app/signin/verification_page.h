#pragma once

#include <QString>

#include "app/shell/html_escape.h"

namespace nerovik::signin {

using shell::escapeHtmlAttribute;

// The local verification page: the reCAPTCHA checkbox for `siteKey`, whose callback posts the
// token to the page's own path followed by "/token". Chinese whatever the app's language, except
// the completion line, which follows it.
QString verificationPageHtml(const QString& siteKey);

}  // namespace nerovik::signin
