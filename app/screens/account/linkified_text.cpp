/*
 * Turns a chat message into HTML, either through safeRichText or by cutting the text at each
 * address and escaping the pieces one by one.
 */
#include "app/screens/account/linkified_text.h"

#include <QRegularExpression>

#include "app/screens/account/rich_text.h"

namespace nerovik::account {

bool hasMarkdownHint(const QString& text) {
  static const QRegularExpression hint(
      QStringLiteral("\\*\\*|__|\\]\\(|^#{1,6} |^[-*] |^\\d+\\. |`"),
      QRegularExpression::MultilineOption);
  return hint.match(text).hasMatch();
}

QString linkifiedHtml(const QString& text) {
  static const QRegularExpression url(QStringLiteral(
      "https?://[^\\s<>\"\\x{3000}-\\x{303F}\\x{FF08}\\x{FF09}\\x{FF0C}\\x{FF1B}]+"));
  // Qt's rich text folds line breaks into blanks; a message keeps its lines.
  const auto plain = [](const QString& piece) {
    // Escaping comes first; the other way round the inserted br tags would be escaped and shown as
    // text.
    return escapeHtml(piece).replace(u'\n', QStringLiteral("<br>"));
  };
  QString out;
  qsizetype from = 0;
  for (auto it = url.globalMatch(text); it.hasNext();) {
    const auto m = it.next();
    // With an address at 4 to 15, this adds 0 to 4 as plain text, then the link, and from becomes
    // 15, where the next piece or the tail starts.
    out += plain(text.mid(from, m.capturedStart() - from));
    out += QStringLiteral("<a href=\"") + shell::escapeHtmlAttribute(m.captured()) +
           QStringLiteral("\">") + escapeHtml(m.captured()) + QStringLiteral("</a>");
    from = m.capturedEnd();
  }
  out += plain(text.mid(from));
  return out;
}

QString messageHtml(const QString& text, bool allowMarkdown) {
  if (allowMarkdown && hasMarkdownHint(text)) return safeRichText(text);
  return linkifiedHtml(text);
}

}  // namespace nerovik::account
