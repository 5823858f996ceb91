#pragma once

#include <QString>

namespace nerovik::panel {

// An API base as the panel client uses it: trimmed, "https://" put in front unless the text
// has a scheme of http or https, trailing "/" removed.
QString normaliseBase(const QString& text);

// A base of the signed route: like normaliseBase, but a text that stays empty or has no host
// gives the empty text.
QString normaliseRouteBase(const QString& text);

// The lower-cased host of `url`, or the empty text when it does not parse.
QString hostOf(const QString& url);

}  // namespace nerovik::panel
