/*
 * Puts a style sheet in front of panel HTML for the rich-text renderer. styledRichText takes the
 * rules from richTextStyleSheet, which writes the given colours through cssHexColor. The sheet
 * also covers the nv-feat and off classes, so those names must match the ones in the HTML.
 */
#include "app/screens/account/rich_text_styles.h"

#include <cmath>

namespace nerovik::account {

QString cssHexColor(const QColor& colour) {
  const auto channel = [](float value) {
    // Clamped, scaled, rounded and padded to two digits: 0.5 gives 128 and "80", 0.04 gives 10 and
    // "0a". Alpha is not written, so a translucent colour comes out opaque.
    const int byte = static_cast<int>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
    return QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0'));
  };
  return u'#' + channel(colour.redF()) + channel(colour.greenF()) + channel(colour.blueF());
}

QString richTextStyleSheet(const RichTextColours& colours, double fontSize) {
  const QString primary = cssHexColor(colours.textPrimary);
  const QString muted = cssHexColor(colours.textMuted);
  const QString soft = cssHexColor(colours.softSurface);
  const QString divider = cssHexColor(colours.divider);
  // One decimal is kept, so a font size of 14 gives headings of 15.5px.
  QString heading = QString::number(fontSize + 1.5, 'f', 1);
  return QStringLiteral(
             "p { margin: 0 0 6px 0; }\n"
             "ul, ol { margin: 0 0 6px 0; padding-left: 18px; }\n"
             "ul.nv-feat, ol.nv-feat { margin: 0 0 6px 0; padding-left: 0; "
             "list-style-type: none; -qt-list-indent: 0; }\n"
             "li { margin: 0 0 3px 0; }\n"
             ".nv-feat li { color: %1; }\n"
             "li.off, .nv-feat li.off { color: %2; }\n"
             "pre { margin: 0 0 6px 0; padding: 6px 8px; background-color: %3; "
             "white-space: pre-wrap; }\n"
             "h1, h2, h3, h4, h5, h6 { margin: 8px 0 4px 0; font-size: %5px; font-weight: 700; "
             "color: %1; }\n"
             "a { color: %1; text-decoration: underline; }\n"
             "hr { margin: 8px 0; border-color: %4; }\n"
             "blockquote { margin: 0 0 6px 0; padding-left: 10px; color: %2; }\n"
             "code { font-family: GeistPixel, monospace; background-color: %3; }\n"
             "table { border-collapse: collapse; }\n"
             "td, th { border: 1px solid %4; padding: 3px 6px; }\n")
      .arg(primary, muted, soft, divider, heading);
}

QString styledRichText(const QString& html, const RichTextColours& colours, double fontSize) {
  // Empty stays empty, so a caller can still tell that there is nothing to show. tidyHtml drops
  // style elements, so the sheet has to be added after the conversion.
  if (html.isEmpty()) return html;
  return QStringLiteral("<style>") + richTextStyleSheet(colours, fontSize) +
         QStringLiteral("</style>") + html;
}

}  // namespace nerovik::account
