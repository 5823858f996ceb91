#pragma once
// Support-chat message text: addresses made clickable, or markdown where it is allowed and the
// text looks like it.
#include <QString>

namespace nerovik::account {

// A double asterisk, double underscore, "](" or backtick anywhere, or a line starting with a
// heading mark, "- ", "* " or "1. ".
bool hasMarkdownHint(const QString& text);
// The text as HTML with every lower-case http(s) address (ending at white space, quotes, angle
// brackets and CJK punctuation) as a link to itself; all other text escaped.
QString linkifiedHtml(const QString& text);
// What a chat message shows: `safeRichText` when markdown is allowed and hinted, else the
// linked plain text.
QString messageHtml(const QString& text, bool allowMarkdown);

}  // namespace nerovik::account
