#pragma once
// The one style sheet of rich text, following the current palette. Qt's rich text reads CSS from
// a <style> element, so the sheet travels at the head of the HTML it styles.
#include <QColor>
#include <QString>

namespace nerovik::account {

// The palette colours rich text uses.
struct RichTextColours {
  QColor textPrimary;
  QColor textMuted;
  QColor softSurface;
  QColor divider;
};

// "#rrggbb", lower case, each channel rounded from 0..1; the alpha is dropped.
QString cssHexColor(const QColor& colour);
// The sheet for `fontSize` (headings are 1.5 larger). Qt cannot draw a left border on a block
// quote nor collapse table borders: quotes are indented and set in the muted colour instead, and
// tables get a cell spacing of 0.
QString richTextStyleSheet(const RichTextColours& colours, double fontSize);
// `html` (already sanitized) with the sheet in front of it; empty stays empty.
QString styledRichText(const QString& html, const RichTextColours& colours, double fontSize);

}  // namespace nerovik::account
