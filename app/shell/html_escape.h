#pragma once

#include <QString>

namespace nerovik::shell {

// "&", "<" and ">" as entities; quotes stay.
QString escapeHtml(const QString& text);
// The text made safe inside a double-quoted HTML attribute value: escapeHtml and '"' as
// "&quot;".
QString escapeHtmlAttribute(const QString& text);

}  // namespace nerovik::shell
