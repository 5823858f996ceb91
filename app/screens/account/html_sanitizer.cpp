/*
 * Rewrites HTML in one pass from left to right: text is copied, and each tag kept is built anew
 * from its parsed name and attributes instead of being copied. sanitizeHtml finds the tags,
 * isAllowedTag judges the lower-case name, and keptAttributes decodes each value, checks addresses
 * and writes the value back escaped. Nesting is not checked, so a closing tag is written whether
 * or not its opening tag was. Nothing carries over between calls but constant tables and patterns.
 */
#include "app/screens/account/html_sanitizer.h"

#include <QRegularExpression>
#include <QSet>
#include <map>

#include "app/screens/account/picture_source.h"
#include "app/shell/html_escape.h"

namespace nerovik::account {
namespace {

using Re = QRegularExpression;

// The tags the panel's HTML is recognised by and the tags the markdown converter writes.
bool isAllowedTag(const QString& name) {
  static const QSet<QString> allowed{
      QStringLiteral("p"),         QStringLiteral("br"),  QStringLiteral("div"),
      QStringLiteral("span"),      QStringLiteral("ul"),  QStringLiteral("ol"),
      QStringLiteral("li"),        QStringLiteral("b"),   QStringLiteral("strong"),
      QStringLiteral("i"),         QStringLiteral("em"),  QStringLiteral("s"),
      QStringLiteral("a"),         QStringLiteral("img"), QStringLiteral("table"),
      QStringLiteral("tr"),        QStringLiteral("th"),  QStringLiteral("td"),
      QStringLiteral("h1"),        QStringLiteral("h2"),  QStringLiteral("h3"),
      QStringLiteral("h4"),        QStringLiteral("h5"),  QStringLiteral("h6"),
      QStringLiteral("hr"),        QStringLiteral("pre"), QStringLiteral("code"),
      QStringLiteral("blockquote")};
  return allowed.contains(name);
}

// Attribute values arrive with entities; the address checks need the text they stand for.
QString decodeEntities(const QString& value) {
  // The digit limits keep every match within a 32-bit number. The semicolon is required, so "&amp"
  // without one stays plain text.
  static const Re entity(QStringLiteral("&(#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|[a-zA-Z]+);"));
  static const std::map<QString, QChar> kNamedEntities = {{QStringLiteral("amp"), u'&'},
                                                          {QStringLiteral("lt"), u'<'},
                                                          {QStringLiteral("gt"), u'>'},
                                                          {QStringLiteral("quot"), u'"'},
                                                          {QStringLiteral("apos"), u'\''}};
  QString out;
  qsizetype from = 0;
  // `from` marks the end of the last entity, so the text between two entities is copied as it
  // stands. Each entity is decoded once: "&amp;lt;" becomes "&lt;", not "<".
  for (auto it = entity.globalMatch(value); it.hasNext();) {
    const auto m = it.next();
    out += value.mid(from, m.capturedStart() - from);
    from = m.capturedEnd();
    const QString name = m.captured(1);
    if (name.startsWith(u'#')) {
      bool ok = false;
      const bool hex = name.size() > 1 && (name[1] == u'x' || name[1] == u'X');
      const uint code = hex ? name.mid(2).toUInt(&ok, 16) : name.mid(1).toUInt(&ok, 10);
      // Zero and numbers past the last Unicode code point are refused and fall through to the copy
      // below. "&#x41;" gives 0x41 and is written as "A".
      if (ok && code > 0 && code <= 0x10FFFF) {
        const char32_t c = code;
        out += QString::fromUcs4(&c, 1);
        continue;
      }
    } else if (const auto named = kNamedEntities.find(name); named != kNamedEntities.end()) {
      out += named->second;
      continue;
    }
    out += m.captured(0);
  }
  return out + value.mid(from);
}

// The tag's kept attributes, written; none when an <img> is left without a source.
std::optional<QString> keptAttributes(const QString& tag, const QString& attributes) {
  // Group 1 is the name; groups 2 to 4 are the double-quoted, single-quoted and bare value. At
  // most one of the three takes part in a match, so joining them gives the value, or an empty text
  // for a name alone.
  static const Re attribute(
      QStringLiteral("([^\\s\"'<>/=]+)(?:\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s\"'<>]+)))?"));
  QString out;
  bool hasSource = false;
  for (auto it = attribute.globalMatch(attributes); it.hasNext();) {
    const auto m = it.next();
    const QString name = m.captured(1).toLower();
    const QString value = decodeEntities(m.captured(2) + m.captured(3) + m.captured(4));
    if (name == QStringLiteral("class") || name == QStringLiteral("alt")) {
      out += u' ' + name + QStringLiteral("=\"") + shell::escapeHtmlAttribute(value) + u'"';
    } else if (name == QStringLiteral("href") && tag == QStringLiteral("a")) {
      // The address is checked after decoding, so entities cannot hide its scheme. A refused
      // address costs the link its href, while the <a> and its text stay.
      const QUrl url = remotePictureUrl(value);
      if (url.isValid())
        out += QStringLiteral(" href=\"") +
               shell::escapeHtmlAttribute(url.toString(QUrl::FullyEncoded)) + u'"';
    } else if (name == QStringLiteral("src") && tag == QStringLiteral("img") && !hasSource) {
      // The first accepted source wins. A refused one leaves hasSource false, so a later src in
      // the same tag still gets its turn.
      const QString source = pictureSourceFor(value);
      if (!source.isEmpty()) {
        out += QStringLiteral(" src=\"") + shell::escapeHtmlAttribute(source) + u'"';
        hasSource = true;
      }
    }
  }
  // None means "drop the tag", unlike an empty text, which means a tag without attributes.
  if (tag == QStringLiteral("img") && !hasSource) return std::nullopt;
  return out;
}

}  // namespace

QString sanitizeHtml(const QString& html) {
  // Group 1 is the slash of a closing tag, group 2 the name, group 3 the whole run of attributes.
  // Quoted values may hold ">", so <a title="x>y"> is read as one tag.
  static const Re tag(
      QStringLiteral("<(/?)([a-zA-Z][a-zA-Z0-9]*)((?:\\s+[^\\s\"'<>/"
                     "=]+(?:\\s*=\\s*(?:\"[^\"]*\"|'[^']*'|[^\\s\"'<>]+))?)*)"
                     "\\s*/?>"));
  QString out;
  out.reserve(html.size());
  qsizetype at = 0;
  while (at < html.size()) {
    const qsizetype open = html.indexOf(u'<', at);
    if (open < 0) {
      out += html.mid(at);
      break;
    }
    out += html.mid(at, open - at);
    // Comments are handled before tags, since they may hold tags and ">" themselves. One that is
    // not closed swallows the rest of the text.
    if (html.mid(open, 4) == QStringLiteral("<!--")) {
      const qsizetype close = html.indexOf(QStringLiteral("-->"), open + 4);
      at = close < 0 ? html.size() : close + 3;
      continue;
    }
    // The match must begin at this "<". Without the anchor a later tag could match, and the text
    // before it would be lost.
    const auto m = tag.match(html, open, Re::NormalMatch, Re::AnchorAtOffsetMatchOption);
    if (!m.hasMatch()) {
      // Moving on by one character lets the rest be read as usual: "1 < 2" becomes "1 &lt; 2".
      out += QStringLiteral("&lt;");
      at = open + 1;
      continue;
    }
    at = m.capturedEnd();
    const QString name = m.captured(2).toLower();
    // `at` is already behind the tag, so its content is read next like any other text.
    if (!isAllowedTag(name)) continue;
    if (!m.captured(1).isEmpty()) {
      out += QStringLiteral("</") + name + u'>';
      continue;
    }
    if (const auto attributes = keptAttributes(name, m.captured(3))) {
      // A self-closing slash is not written back: "<BR/>" becomes "<br>".
      out += u'<' + name + *attributes + u'>';
    }
  }
  return out;
}

}  // namespace nerovik::account
