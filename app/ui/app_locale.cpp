#include "app/ui/app_locale.h"

#include <QHash>

#include "app/shell/ui_language.h"

namespace nerovik::ui {
namespace {

// Deprecated language subtags and their replacements, from the IANA language subtag registry.
const QHash<QString, QString>& deprecatedLanguages() {
  // Only two-letter codes matter here: the setting holds a language part such as "en".
  static const QHash<QString, QString> table{
      {"in", "id"}, {"iw", "he"}, {"ji", "yi"}, {"jw", "jv"}, {"mo", "ro"},
  };
  return table;
}

// The texts last made and the locale they are for. The language itself is the shell's, so that
// code outside the screens and the screens never disagree.
struct Current {
  QString locale;
  std::shared_ptr<const AppLocalizations> texts;
};

Current& current() {
  static Current state;
  return state;
}

}  // namespace

QString canonicalLanguageCode(const QString& locale) {
  const QString trimmed = locale.trimmed();
  qsizetype end = trimmed.size();
  for (qsizetype i = 0; i < trimmed.size(); ++i) {
    if (trimmed[i] == u'_' || trimmed[i] == u'-') {
      end = i;
      break;
    }
  }
  const QString code = trimmed.left(end).toLower();
  return deprecatedLanguages().value(code, code);
}

QString resolveAppLocale(const QString& setting) {
  const QString code = canonicalLanguageCode(setting);
  for (const char* supported : {"zh", "en"}) {
    if (code == QLatin1String(supported)) return QString::fromLatin1(supported);
  }
  return QStringLiteral("zh");
}

QString currentLocale() {
  return shell::isEnglishUi() ? QStringLiteral("en") : QStringLiteral("zh");
}

std::shared_ptr<const AppLocalizations> currentTexts() {
  auto& state = current();
  const QString locale = currentLocale();
  if (!state.texts || state.locale != locale) {
    state.texts = textsForLocale(locale);
    state.locale = locale;
  }
  return state.texts;
}

void setCurrentLocale(const QString& locale) {
  if (locale == currentLocale()) return;
  auto texts = textsForLocale(locale);  // throws before anything changes
  shell::setUiLanguage(canonicalLanguageCode(locale));
  auto& state = current();
  state.texts = std::move(texts);
  state.locale = locale;
}

bool isChineseUi() {
  return canonicalLanguageCode(currentLocale()) != QLatin1String("en");
}

}  // namespace nerovik::ui
