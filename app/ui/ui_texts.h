/*
 * Gives QML one object whose properties are the app's texts in the current language. The getters
 * hold no strings of their own: they ask the current text table on every call, so a language
 * switch only has to emit changed() for bindings to read them again. Texts that need an argument
 * are invokable methods instead of properties.
 */
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QTranslator>
#include <memory>

#include "app/ui/app_texts.h"
#include "app/ui/sign_in_texts.h"

namespace nerovik::ui {

// The current texts for the screens. Setting the language changes every text at once, Qt's own
// control texts included (their translations come from Qt's translation files).
class UiTexts : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("one per app")
  Q_PROPERTY(QString locale READ locale NOTIFY changed)
  Q_PROPERTY(QString productName READ productName CONSTANT)
  Q_PROPERTY(QString tabHome READ tabHome NOTIFY changed)
  Q_PROPERTY(QString tabLines READ tabLines NOTIFY changed)
  Q_PROPERTY(QString tabPlans READ tabPlans NOTIFY changed)
  Q_PROPERTY(QString tabOrders READ tabOrders NOTIFY changed)
  Q_PROPERTY(QString tabNotices READ tabNotices NOTIFY changed)
  Q_PROPERTY(QString tabMe READ tabMe NOTIFY changed)
  Q_PROPERTY(QString newVersionPrefix READ newVersionPrefix NOTIFY changed)
  Q_PROPERTY(QString minimize READ minimize NOTIFY changed)
  Q_PROPERTY(QString maximize READ maximize NOTIFY changed)
  Q_PROPERTY(QString close READ close NOTIFY changed)
  Q_PROPERTY(QString liveSupport READ liveSupport NOTIFY changed)
  Q_PROPERTY(QString noPlan READ noPlan NOTIFY changed)
  Q_PROPERTY(QString connectedPrefix READ connectedPrefix NOTIFY changed)
  Q_PROPERTY(QString staleDataPrefix READ staleDataPrefix NOTIFY changed)
  Q_PROPERTY(QString retry READ retry NOTIFY changed)
  Q_PROPERTY(QString loading READ loading NOTIFY changed)
  Q_PROPERTY(QString devicesTitle READ devicesTitle NOTIFY changed)
  Q_PROPERTY(QString devicesOverLimit READ devicesOverLimit NOTIFY changed)
  Q_PROPERTY(QString devicesNone READ devicesNone NOTIFY changed)
  Q_PROPERTY(QString devicesFootnote READ devicesFootnote NOTIFY changed)
  Q_PROPERTY(QString deviceOnline READ deviceOnline NOTIFY changed)
  // The sign-in page's and the verification dialog's texts, by name.
  Q_PROPERTY(QObject* signIn READ signIn CONSTANT)

 public:
  // Loads Qt's translations at once, but only if a QCoreApplication exists. Built earlier than
  // that, the object gets them no sooner than the next setLanguage() that really changes the
  // locale.
  explicit UiTexts(QObject* parent = nullptr);
  // Takes the translator out of the application before it is destroyed.
  ~UiTexts() override;

  // Applies a language setting ("en", "zh_CN", empty, ...).
  Q_INVOKABLE void setLanguage(const QString& setting);
  // The locale in effect after the setting was resolved, not the setting as it was passed in.
  QString locale() const;

  // Declared CONSTANT, unlike the texts below, so a binding to it is not evaluated again on a
  // language switch; the name must be the same in every language.
  QString productName() const { return texts().productName(); }
  QString tabHome() const { return texts().tabHome(); }
  QString tabLines() const { return texts().tabLines(); }
  QString tabPlans() const { return texts().tabPlans(); }
  QString tabOrders() const { return texts().tabOrders(); }
  QString tabNotices() const { return texts().tabNotices(); }
  QString tabMe() const { return texts().tabMe(); }
  QString newVersionPrefix() const { return texts().newVersionPrefix(); }
  QString minimize() const { return texts().minimize(); }
  QString maximize() const { return texts().maximize(); }
  QString close() const { return texts().close(); }
  QString liveSupport() const { return texts().liveSupport(); }
  QString noPlan() const { return texts().noPlan(); }
  QString connectedPrefix() const { return texts().connectedPrefix(); }
  QString staleDataPrefix() const { return texts().staleDataPrefix(); }
  QString retry() const { return texts().retry(); }
  QString loading() const { return texts().loading(); }
  QString devicesTitle() const { return texts().devicesTitle(); }
  QString devicesOverLimit() const { return texts().devicesOverLimit(); }
  QString devicesNone() const { return texts().devicesNone(); }
  QString devicesFootnote() const { return texts().devicesFootnote(); }
  QString deviceOnline() const { return texts().deviceOnline(); }
  // The same pointer for the whole life of this object, as CONSTANT requires. Its contents change
  // through refresh() in setLanguage().
  QObject* signIn() { return &signIn_; }
  // A QML binding does not track changed() through a method call. One that must follow the
  // language has to read a notifying property too, such as locale.
  Q_INVOKABLE QString planName(const QString& name) const { return texts().planName(name); }
  Q_INVOKABLE QString devicesCount(qint64 online, qint64 limit) const;
  Q_INVOKABLE QString deviceActive(const QString& when) const { return texts().deviceActive(when); }

 signals:
  void changed();

 private:
  // Looked up anew on each call; keeping the reference across a language switch would keep the old
  // texts.
  const AppLocalizations& texts() const;
  void loadQtTranslations();

  // Owned here because installTranslator() does not take ownership. Null when the interface is not
  // Chinese, the file did not load or no application existed.
  std::unique_ptr<QTranslator> qtTranslator_;
  SignInTexts signIn_;
};

}  // namespace nerovik::ui
