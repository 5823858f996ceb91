// Feeds arbitrary panel texts to the rich-text converter, the sanitizer, the previews and the
// chat linker: nothing may crash, and what the renderer gets holds only guarded picture sources
// and web links.
#include <QString>
#include <cstddef>
#include <cstdint>

#include "app/screens/account/html_sanitizer.h"
#include "app/screens/account/linkified_text.h"
#include "app/screens/account/rich_text.h"

namespace {

// Every value of `attribute` inside the tags of `html` starts with `prefix`. Sanitized text has
// no bare "<" and no ">" inside attribute values, so each "<" opens a tag that the next ">" ends.
bool valuesStartWith(const QString& html, const QString& attribute, const QString& prefix) {
  for (qsizetype open = html.indexOf(u'<'); open >= 0; open = html.indexOf(u'<', open + 1)) {
    const qsizetype close = html.indexOf(u'>', open);
    if (close < 0) return false;
    const QString tag = html.mid(open, close - open);
    for (qsizetype at = tag.indexOf(attribute); at >= 0; at = tag.indexOf(attribute, at + 1)) {
      if (!tag.mid(at + attribute.size()).startsWith(prefix)) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nerovik::account;
  const QString text =
      QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QString html = safeRichText(text);
  if (!valuesStartWith(html, QStringLiteral(" src=\""), QStringLiteral("image://nvpicture/")))
    __builtin_trap();
  if (!valuesStartWith(html, QStringLiteral(" href=\""), QStringLiteral("http"))) __builtin_trap();
  sanitizeHtml(text);
  plainTextOf(text);
  messageHtml(text, true);
  messageHtml(text, false);
  return 0;
}
