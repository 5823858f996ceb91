/*
 * Builds the whole verification page as one HTML string with two inserted values, each escaped for
 * the place it lands in: the site key as an attribute value, the completion text as a script
 * literal. In the browser, the widget's callback posts the token, and the completion text appears
 * only after a successful answer.
 */
#include "app/signin/verification_page.h"

#include "app/shell/ui_language.h"

namespace nerovik::signin {
namespace {

// A JavaScript string literal: the completion text is fixed, but is quoted all the same.
QString jsString(const QString& text) {
  QString quoted = QStringLiteral("\"");
  for (const QChar c : text) {
    if (c == u'"' || c == u'\\' || c == u'<' || c < QChar(0x20)) {
      quoted += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QChar(u'0'));
    } else {
      quoted += c;
    }
  }
  return quoted + u'"';
}

}  // namespace

QString verificationPageHtml(const QString& siteKey) {
  const QString done =
      shell::pickText(QStringLiteral("验证完成，请返回 Nerovik 客户端继续"),
                      QStringLiteral("Verification complete, please return to the Nerovik app"));
  // Both values go through a single arg() call, which replaces them in one pass, so a "%2" inside
  // the site key stays as it is. The %2 in the script has no quotes around it because jsString()
  // supplies them.
  return QStringLiteral(
             "<!DOCTYPE html>\n"
             "<html lang=\"zh-CN\">\n"
             "<head>\n"
             "<meta charset=\"utf-8\">\n"
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
             "<title>Nerovik · 人机验证</title>\n"
             "<style>\n"
             "body{margin:0;min-height:100vh;display:flex;align-items:center;"
             "justify-content:center;background:#f3f5f9;font-family:system-ui,sans-serif}\n"
             ".card{background:#fff;border-radius:16px;padding:32px 28px;text-align:center;"
             "box-shadow:0 6px 24px rgba(0,0,0,.08)}\n"
             "h1{font-size:20px;margin:0 0 8px}\n"
             "#tip{color:#555;margin:0 0 20px}\n"
             "#tip.done{color:#1a8f3c;font-weight:700}\n"
             ".g-recaptcha{display:inline-block}\n"
             "</style>\n"
             "<script src=\"https://www.recaptcha.net/recaptcha/api.js\" async defer></script>\n"
             "</head>\n"
             "<body>\n"
             "<div class=\"card\">\n"
             "<h1>Nerovik 人机验证</h1>\n"
             "<p id=\"tip\">请勾选下方的验证框</p>\n"
             "<div class=\"g-recaptcha\" data-sitekey=\"%1\" data-callback=\"onToken\"></div>\n"
             "</div>\n"
             "<script>\n"
             "function onToken(token) {\n"
             "  fetch(location.pathname + \"/token\", {method: \"POST\", body: token})\n"
             "    .then(function (answer) {\n"
             "      if (!answer.ok) return;\n"
             "      var tip = document.getElementById(\"tip\");\n"
             "      tip.textContent = %2;\n"
             "      tip.className = \"done\";\n"
             "    });\n"
             "}\n"
             "</script>\n"
             "</body>\n"
             "</html>\n")
      .arg(escapeHtmlAttribute(siteKey), jsString(done));
}

}  // namespace nerovik::signin
