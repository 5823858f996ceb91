#pragma once

#include <QString>

namespace nerovik::shell {

// The interface language as code outside the screens needs it (error texts, tray, toasts).
// Chinese unless the language setting says English. The screens read their language from here
// too; switching it goes through their texts, which change with it.
void setUiLanguage(const QString& languageCode);
// True when the current language code is "en" (no deprecated subtag maps onto "en").
bool isEnglishUi();
// The English text when the interface is English, else the Chinese one.
QString pickText(const QString& chinese, const QString& english);

}  // namespace nerovik::shell
