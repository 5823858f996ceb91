/*
 * Switches the app's language and keeps Qt's own translator in step with it. The locale and the
 * text table live outside this class; the object owns only the translator and the sign-in texts.
 */
#include "app/ui/ui_texts.h"

#include <QCoreApplication>
#include <QLibraryInfo>

#include "app/ui/app_locale.h"

namespace nerovik::ui {

UiTexts::UiTexts(QObject* parent) : QObject(parent) {
  loadQtTranslations();
}

UiTexts::~UiTexts() {
  if (qtTranslator_) QCoreApplication::removeTranslator(qtTranslator_.get());
}

const AppLocalizations& UiTexts::texts() const {
  return *currentTexts();
}

QString UiTexts::locale() const {
  return currentLocale();
}

void UiTexts::setLanguage(const QString& setting) {
  const QString next = resolveAppLocale(setting);
  if (next == currentLocale()) return;
  // The locale changes before the signal goes out, so whoever reads a text on changed() gets the
  // new language.
  setCurrentLocale(next);
  loadQtTranslations();
  signIn_.refresh();
  emit changed();
}

// A limit of 0 or less means none: 2 online with limit 0 names only the 2, with limit 5 both
// numbers.
QString UiTexts::devicesCount(qint64 online, qint64 limit) const {
  return limit < 1 ? texts().devicesCountNoLimit(online)
                   : texts().devicesCountWithLimit(online, limit);
}

// Qt's own controls (text field menus, dialog buttons) speak the app's language too.
void UiTexts::loadQtTranslations() {
  if (QCoreApplication::instance() == nullptr) return;
  if (qtTranslator_) QCoreApplication::removeTranslator(qtTranslator_.get());
  qtTranslator_.reset();
  if (!isChineseUi()) return;  // Qt's built-in texts are English already
  auto translator = std::make_unique<QTranslator>();
  if (translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qt"),
                       QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(translator.get());
    // Kept only after a successful load; otherwise qtTranslator_ stays null and Qt's texts remain
    // English.
    qtTranslator_ = std::move(translator);
  }
}

}  // namespace nerovik::ui
