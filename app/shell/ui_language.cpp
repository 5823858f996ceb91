#include "app/shell/ui_language.h"

#include <QRegularExpression>
#include <atomic>

namespace nerovik::shell {
namespace {

std::atomic<bool> g_english{false};

}  // namespace

void setUiLanguage(const QString& languageCode) {
  // "en", "en_US", "en-GB": the language is the part before the region.
  const QString language = languageCode.section(QRegularExpression("[_-]"), 0, 0).toLower();
  g_english = language == QLatin1String("en");
}

bool isEnglishUi() {
  return g_english;
}

QString pickText(const QString& chinese, const QString& english) {
  return isEnglishUi() ? english : chinese;
}

}  // namespace nerovik::shell
