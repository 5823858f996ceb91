#pragma once
// Panel texts (notices, plan features, agents' messages) arrive as markdown, HTML or feature
// JSON; these turn them into one small HTML dialect, and into one-line previews.
#include <QString>

#include "app/shell/html_escape.h"

namespace nerovik::account {

using shell::escapeHtml;
// One of the tags the panel writes appears anywhere in the text.
bool looksLikeHtml(const QString& text);
// Drops the doctype, head/style/script elements with their content and the html/body tags.
QString tidyHtml(const QString& text);
// The inline marks of one markdown line: bold, italic, strike, code, pictures and links.
QString markdownInlineToHtml(const QString& line);
// Line-based markdown as HTML, block by block.
QString markdownToHtml(const QString& text);
// The HTML of a panel text (feature JSON, HTML or markdown); empty when there is nothing to show.
// Not yet safe to render: it goes through `sanitizeHtml` first (see `safeRichText`).
QString contentToHtml(const QString& text);
// What a rich-text view renders: `contentToHtml` cleaned by the allow-list sanitizer.
QString safeRichText(const QString& text);
// A one-line preview without tags, markdown marks or entities; cached for the run.
QString plainTextOf(const QString& text);

}  // namespace nerovik::account
