#include "app/ui/rich_text_bridge.h"

#include <QQmlEngine>

#include "app/screens/account/linkified_text.h"
#include "app/screens/account/picture_source.h"
#include "app/screens/account/rich_text.h"
#include "app/screens/account/rich_text_styles.h"
#include "app/shell/external_url.h"
#include "app/ui/palette.h"

namespace nerovik::ui {
namespace {

account::RichTextColours coloursOf(bool dark) {
  const Palette& palette = Palette::of(dark);
  return {palette.textPrimary, palette.textTertiary, palette.surfaceAlt, palette.divider};
}

}  // namespace

RichTextBridge* RichTextBridge::create(QQmlEngine* engine, QJSEngine*) {
  return new RichTextBridge(engine);
}

QString RichTextBridge::html(const QString& text, double fontSize, bool dark) const {
  return account::styledRichText(account::safeRichText(text), coloursOf(dark), fontSize);
}

QString RichTextBridge::message(const QString& text, bool allowMarkdown, double fontSize,
                                bool dark) const {
  return account::styledRichText(account::messageHtml(text, allowMarkdown), coloursOf(dark),
                                 fontSize);
}

QString RichTextBridge::plain(const QString& text) const {
  return account::plainTextOf(text);
}

QString RichTextBridge::pictureSource(const QString& address) const {
  return account::pictureSourceFor(address);
}

void RichTextBridge::openLink(const QString& link) const {
  shell::openUrlText(link);
}

}  // namespace nerovik::ui
