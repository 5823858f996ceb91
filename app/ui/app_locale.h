#pragma once

#include <QString>
#include <memory>

#include "app/ui/app_texts.h"

namespace nerovik::ui {

// The language code of `locale` (the part before "_" or "-"), lower case, with deprecated
// language subtags replaced by their current ones ("iw" -> "he").
QString canonicalLanguageCode(const QString& locale);

// "zh" or "en" for a language setting: English when its language part is "en", else Chinese.
QString resolveAppLocale(const QString& setting);

// The app-wide language (the shell's interface language) and its texts; they always change
// together. Initially Chinese.
QString currentLocale();
std::shared_ptr<const AppLocalizations> currentTexts();
// Replaces both when `locale` differs from the current one; otherwise keeps the same texts object.
// Code outside the screens (error texts, toasts) follows too.
void setCurrentLocale(const QString& locale);

// True unless the current language is English.
bool isChineseUi();

}  // namespace nerovik::ui
