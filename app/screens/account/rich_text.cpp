/*
 * Turns a panel text of unknown form into HTML and, separately, into a one-line preview.
 * contentToHtml normalises line ends, then tries feature JSON, HTML and markdown in that order;
 * safeRichText sanitizes whichever result comes back. Markdown goes line by line through a
 * BlockWriter, which hands the text of its blocks, code apart, to markdownInlineToHtml.
 * plainTextOf stays off that path and strips the source text with patterns of its own.
 */
#include "app/screens/account/rich_text.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>
#include <optional>
#include <vector>

#include "app/screens/account/html_sanitizer.h"
#include "app/screens/account/plan_features.h"

namespace nerovik::account {
namespace {

using Re = QRegularExpression;
constexpr auto kCaseless = Re::CaseInsensitiveOption;

QString replaced(QString text, const Re& pattern, const QString& with) {
  return text.replace(pattern, with);
}

// An attribute value written between double quotes: a quote in it would end the attribute early
// and let the rest of the text add attributes of its own.
QString quotedValue(const QString& value) {
  QString out = value;
  return out.replace(u'"', QStringLiteral("&quot;"));
}

// Builds the HTML in one pass over the lines. At most one of paragraph, list and table is open at
// a time, and a line of another kind ends it first, which keeps out_ in source order. out_ is not
// reset, so an object converts one text.
class BlockWriter {
 public:
  QString convert(const QString& text) {
    static const Re tableSeparator(QStringLiteral("^\\|[\\s:|-]+\\|$"));
    static const Re outerPipes(QStringLiteral("^\\||\\|$"));
    static const Re heading(QStringLiteral("^(#{1,6})\\s+(.*)$"));
    static const Re rule(QStringLiteral("^(-{3,}|\\*{3,}|_{3,})$"));
    static const Re bullet(QStringLiteral("^[-*+\u2022\u00b7]\\s+(.*)$"));
    static const Re numbered(QStringLiteral("^\\d+[.\u3001)]\\s+(.*)$"));
    static const Re task(QStringLiteral("^\\[( |x|X)\\]\\s*(.*)$"));
    static const Re quote(QStringLiteral("^>\\s?(.*)$"));

    for (const QString& line : text.split(u'\n')) {
      // Code lines keep their indentation and lose only trailing space, while block marks are
      // matched on the fully trimmed line.
      QString raw = line;
      while (!raw.isEmpty() && raw.back().isSpace())
        raw.chop(1);
      const QString trimmed = line.trimmed();

      // Fences are tested before other blocks, so lines between them are not read as headings,
      // lists or tables. Text after the opening backticks, such as a language name, is dropped.
      if (trimmed.startsWith(QStringLiteral("```"))) {
        if (!code_) {
          flushParagraph();
          closeList();
          flushTable();
          code_ = QString();
        } else {
          writeCode();
          code_.reset();
        }
        continue;
      }
      if (code_) {
        *code_ = code_->isEmpty() ? raw : *code_ + u'\n' + raw;
        continue;
      }
      // The size check keeps a lone "|", which both starts and ends with a pipe, from counting as
      // a row.
      if (trimmed.size() >= 2 && trimmed.startsWith(u'|') && trimmed.endsWith(u'|')) {
        flushParagraph();
        closeList();
        if (!tableSeparator.match(trimmed).hasMatch()) {
          std::vector<QString> cells;
          // With the outer pipes left on, "| a | b |" would split into four cells, the first and
          // last empty; this way it gives "a" and "b".
          for (const QString& cell : replaced(trimmed, outerPipes, {}).split(u'|')) {
            cells.push_back(cell.trimmed());
          }
          rows_.push_back(std::move(cells));
        }
        continue;
      }
      flushTable();
      if (trimmed.isEmpty()) {
        flushParagraph();
        closeList();
      } else if (const auto m = heading.match(trimmed); m.hasMatch()) {
        flushParagraph();
        closeList();
        const QString n = QString::number(m.capturedLength(1));
        out_ += QStringLiteral("<h") + n + u'>' + markdownInlineToHtml(m.captured(2)) +
                QStringLiteral("</h") + n + u'>';
      } else if (rule.match(trimmed).hasMatch()) {
        flushParagraph();
        closeList();
        out_ += QStringLiteral("<hr>");
      } else if (const auto b = bullet.match(trimmed), n = numbered.match(trimmed);
                 b.hasMatch() || n.hasMatch()) {
        const QString tag = b.hasMatch() ? QStringLiteral("ul") : QStringLiteral("ol");
        const QString item = b.hasMatch() ? b.captured(1) : n.captured(1);
        flushParagraph();
        // Neighbouring items share one list; going from bullets to numbers closes the ul and opens
        // an ol.
        if (list_ != tag) {
          closeList();
          out_ += u'<' + tag + u'>';
          list_ = tag;
        }
        QString content;
        if (const auto t = task.match(item); t.hasMatch()) {
          content =
              (t.captured(1) == QStringLiteral(" ") ? QStringLiteral("☐") : QStringLiteral("☑")) +
              u' ' + markdownInlineToHtml(t.captured(2));
        } else {
          content = markdownInlineToHtml(item);
        }
        out_ += QStringLiteral("<li>") + content + QStringLiteral("</li>");
      } else if (const auto q = quote.match(trimmed); q.hasMatch()) {
        flushParagraph();
        closeList();
        out_ += QStringLiteral("<blockquote>") + markdownInlineToHtml(q.captured(1)) +
                QStringLiteral("</blockquote>");
      } else {
        closeList();
        paragraph_.append(trimmed);
      }
    }
    // A fence that is never closed still shows its code up to the end of the text.
    if (code_) writeCode();
    flushParagraph();
    closeList();
    flushTable();
    return out_;
  }

 private:
  void flushParagraph() {
    if (paragraph_.isEmpty()) return;
    QStringList lines;
    for (const QString& line : paragraph_)
      lines.append(markdownInlineToHtml(line));
    out_ += QStringLiteral("<p>") + lines.join(QStringLiteral("<br>")) + QStringLiteral("</p>");
    paragraph_.clear();
  }
  void closeList() {
    if (list_.isEmpty()) return;
    out_ += QStringLiteral("</") + list_ + u'>';
    list_.clear();
  }
  void flushTable() {
    if (rows_.empty()) return;
    out_ += QStringLiteral("<table>");
    for (std::size_t r = 0; r < rows_.size(); ++r) {
      // The first row is the header whether or not a separator line followed it.
      const QString cell = r == 0 ? QStringLiteral("th") : QStringLiteral("td");
      out_ += QStringLiteral("<tr>");
      for (const QString& text : rows_[r]) {
        out_ +=
            u'<' + cell + u'>' + markdownInlineToHtml(text) + QStringLiteral("</") + cell + u'>';
      }
      out_ += QStringLiteral("</tr>");
    }
    out_ += QStringLiteral("</table>");
    rows_.clear();
  }
  void writeCode() {
    // Escaped but not passed through the inline converter, so stars and underscores in code stay
    // as typed.
    out_ += QStringLiteral("<pre><code>") + escapeHtml(code_.value_or(QString())) +
            QStringLiteral("</code></pre>");
  }

  QString out_;
  std::optional<QString> code_;
  QStringList paragraph_;
  std::vector<std::vector<QString>> rows_;
  QString list_;
};

}  // namespace

bool looksLikeHtml(const QString& text) {
  static const Re tag(
      QStringLiteral(
          "</?(p|br|div|ul|ol|li|h\\d|b|strong|i|em|a|span|img|table|html|body|style)\\b[^<>]*>"),
      kCaseless);
  return tag.match(text).hasMatch();
}

QString tidyHtml(const QString& text) {
  static const Re doctype(QStringLiteral("<!doctype[^>]*>"), kCaseless);
  // The back reference pairs an element with its own closing tag, so a style inside a head does
  // not end the match early. Dropping only the tags would leave titles and CSS as visible text.
  static const Re hidden(QStringLiteral("<(head|style|script)\\b[^>]*>[\\s\\S]*?</\\1\\s*>"),
                         kCaseless);
  static const Re page(QStringLiteral("</?(html|body)\\b[^>]*>"), kCaseless);
  QString out = text;
  out.replace(doctype, QString());
  out.replace(hidden, QString());
  out.replace(page, QString());
  return out.trimmed();
}

QString markdownInlineToHtml(const QString& line) {
  static const Re bold(QStringLiteral("\\*\\*(.+?)\\*\\*"));
  static const Re boldUnderscores(QStringLiteral("__(.+?)__"));
  static const Re italic(QStringLiteral("(?<![\\w*])\\*(?!\\s)(.+?)(?<!\\s)\\*(?!\\w)"));
  static const Re strike(QStringLiteral("~~(.+?)~~"));
  static const Re code(QStringLiteral("`([^`]+)`"));
  static const Re picture(QStringLiteral("!\\[([^\\]]*)\\]\\(([^)\\s]+)\\)"));
  static const Re link(QStringLiteral("\\[([^\\]]+)\\]\\(([^)\\s]+)\\)"));

  // Escaping has to come before the marks, or it would also escape the tags written by the steps
  // below.
  QString out = escapeHtml(line);
  // Bold runs before italic, whose pattern would otherwise take the first star of "**a**" as its
  // opening mark. The italic pattern's guards leave "2*3*4" alone.
  out.replace(bold, QStringLiteral("<b>\\1</b>"));
  out.replace(boldUnderscores, QStringLiteral("<b>\\1</b>"));
  out.replace(italic, QStringLiteral("<i>\\1</i>"));
  out.replace(strike, QStringLiteral("<s>\\1</s>"));
  out.replace(code, QStringLiteral("<code>\\1</code>"));

  // Pictures and links build attributes from the text, so they are written match by match with
  // their quotes escaped.
  const auto rewrite = [](const QString& in, const Re& pattern, auto write) {
    QString result;
    qsizetype from = 0;
    for (auto it = pattern.globalMatch(in); it.hasNext();) {
      const auto m = it.next();
      // Copies the text between matches unchanged: in "see [a](b) now" the match spans 4 to 10, so
      // "see " is copied here and " now" by the final mid.
      result += in.mid(from, m.capturedStart() - from);
      result += write(m);
      from = m.capturedEnd();
    }
    return result + in.mid(from);
  };
  // Pictures go first, because the link pattern also matches the part of a picture after its "!".
  out = rewrite(out, picture, [](const QRegularExpressionMatch& m) {
    return QStringLiteral("<img src=\"") + quotedValue(m.captured(2)) +
           QStringLiteral("\" alt=\"") + quotedValue(m.captured(1)) + QStringLiteral("\">");
  });
  out = rewrite(out, link, [](const QRegularExpressionMatch& m) {
    return QStringLiteral("<a href=\"") + quotedValue(m.captured(2)) + QStringLiteral("\">") +
           m.captured(1) + QStringLiteral("</a>");
  });
  return out;
}

QString contentToHtml(const QString& text) {
  QString normalised = text;
  normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  normalised = normalised.trimmed();
  if (normalised.isEmpty()) return {};
  // Typed-out breaks (a backslash and a letter) become real ones only in a text that has no real
  // break. The longer sequence goes first, or its carriage-return half would be left in the text.
  if (!normalised.contains(u'\n') && normalised.contains(QStringLiteral("\\n"))) {
    normalised.replace(QStringLiteral("\\r\\n"), QStringLiteral("\n"));
    normalised.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
  }
  if (auto features = planFeaturesHtml(normalised)) return *features;
  // One recognised tag sends the whole text down the HTML path, so markdown marks in it stay as
  // typed.
  if (looksLikeHtml(normalised)) return tidyHtml(normalised);
  return markdownToHtml(normalised);
}

QString markdownToHtml(const QString& text) {
  return BlockWriter().convert(text);
}

QString safeRichText(const QString& text) {
  return sanitizeHtml(contentToHtml(text));
}

QString plainTextOf(const QString& text) {
  static QHash<QString, QString> cache;
  if (const auto it = cache.constFind(text); it != cache.constEnd()) return *it;

  static const Re lineBreak(QStringLiteral("<br\\s*/?>"), kCaseless);
  static const Re blockEnd(QStringLiteral("</(p|div|li|h\\d|tr)>"), kCaseless);
  static const Re anyTag(QStringLiteral("<[^>]+>"));
  static const Re picture(QStringLiteral("!\\[[^\\]]*\\]\\([^)]*\\)"));
  static const Re link(QStringLiteral("\\[([^\\]]*)\\]\\([^)]*\\)"));
  static const Re lineMarks(QStringLiteral("^\\s{0,3}(#{1,6}\\s*|[-*+]\\s+|>\\s*)"),
                            Re::MultilineOption);
  static const Re inlineMarks(QStringLiteral("[*_`~]{1,3}"));
  static const Re spaces(QStringLiteral("\\s+"));

  QString out = text;
  // Breaks and block ends become spaces before the other tags vanish, so paragraphs "a" and "b"
  // give "a b" and not "ab".
  out.replace(lineBreak, QStringLiteral(" "));
  out.replace(blockEnd, QStringLiteral(" "));
  out.replace(anyTag, QString());
  // Removed before links are reduced to their label, or a picture would leave "!" and its alt text
  // behind.
  out.replace(picture, QString());
  out.replace(link, QStringLiteral("\\1"));
  // Needs the line breaks still in place, since the pattern is anchored to line starts: "# Title"
  // above "- a" ends as "Title a".
  out.replace(lineMarks, QString());
  out.replace(inlineMarks, QString());
  // Entities are decoded only after the tags are gone, so an escaped tag survives as visible text.
  // The preview can therefore hold a real "<" and has to be shown as plain text.
  out.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
  out.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
  out.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
  out.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
  out.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
  out.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
  out.replace(QStringLiteral("&ldquo;"), QStringLiteral("“"));
  out.replace(QStringLiteral("&rdquo;"), QStringLiteral("”"));
  out.replace(spaces, QStringLiteral(" "));
  out = out.trimmed();

  // At 200 entries the cache is emptied whole, which bounds its size. It has no lock, so calls
  // must stay on one thread.
  if (cache.size() >= 200) cache.clear();
  cache.insert(text, out);
  return out;
}

}  // namespace nerovik::account
