#pragma once

#include <QString>
#include <memory>

namespace nerovik::ui {

// Every text the shell shows, in one language. Exactly two implementations exist: ChineseTexts
// ("zh") and EnglishTexts ("en"); code picks one with textsForLocale.
class AppLocalizations {
 public:
  explicit AppLocalizations(QString localeName) : localeName_(std::move(localeName)) {}
  virtual ~AppLocalizations() = default;
  const QString& localeName() const { return localeName_; }

  QString productName() const { return QStringLiteral("Nerovik"); }
  virtual QString tabHome() const = 0;
  virtual QString tabLines() const = 0;
  virtual QString tabPlans() const = 0;
  virtual QString tabOrders() const = 0;
  virtual QString tabNotices() const = 0;
  virtual QString tabMe() const = 0;
  virtual QString newVersionPrefix() const = 0;
  virtual QString minimize() const = 0;
  virtual QString maximize() const = 0;
  virtual QString close() const = 0;
  virtual QString liveSupport() const = 0;
  virtual QString noPlan() const = 0;
  virtual QString planName(const QString& name) const = 0;
  virtual QString connectedPrefix() const = 0;
  virtual QString tunDenied() const = 0;
  // TUN stayed off for another reason than a declined prompt: the helper service's program is
  // missing, is not protected by root, or did not start.
  virtual QString tunHelperMissing() const = 0;
  virtual QString tunHelperUntrusted() const = 0;
  virtual QString tunHelperFailed() const = 0;
  virtual QString autoLaunchFailed() const = 0;
  virtual QString staleDataPrefix() const = 0;
  virtual QString retry() const = 0;
  virtual QString loading() const = 0;
  virtual QString refreshFailedText(const QString& error) const = 0;
  virtual QString loadNodesFailedText(const QString& error) const = 0;
  // Performance recorder.
  virtual QString perfOverlayOn() const = 0;
  virtual QString perfOverlayOff() const = 0;
  virtual QString perfUploaded(const QString& id) const = 0;
  virtual QString perfSavedLocally(const QString& id) const = 0;
  virtual QString perfUploadFailed(const QString& error, const QString& id) const = 0;
  // Online devices panel.
  virtual QString devicesTitle() const = 0;
  virtual QString devicesCountNoLimit(qint64 online) const = 0;
  virtual QString devicesCountWithLimit(qint64 online, qint64 limit) const = 0;
  virtual QString devicesOverLimit() const = 0;
  virtual QString devicesNone() const = 0;
  virtual QString devicesFootnote() const = 0;
  virtual QString deviceOnline() const = 0;
  virtual QString deviceActive(const QString& when) const = 0;

 private:
  QString localeName_;
};

class ChineseTexts final : public AppLocalizations {
 public:
  ChineseTexts() : AppLocalizations(QStringLiteral("zh")) {}
  QString tabHome() const override;
  QString tabLines() const override;
  QString tabPlans() const override;
  QString tabOrders() const override;
  QString tabNotices() const override;
  QString tabMe() const override;
  QString newVersionPrefix() const override;
  QString minimize() const override;
  QString maximize() const override;
  QString close() const override;
  QString liveSupport() const override;
  QString noPlan() const override;
  QString planName(const QString& name) const override;
  QString connectedPrefix() const override;
  QString tunDenied() const override;
  QString tunHelperMissing() const override;
  QString tunHelperUntrusted() const override;
  QString tunHelperFailed() const override;
  QString autoLaunchFailed() const override;
  QString staleDataPrefix() const override;
  QString retry() const override;
  QString loading() const override;
  QString refreshFailedText(const QString& error) const override;
  QString loadNodesFailedText(const QString& error) const override;
  QString perfOverlayOn() const override;
  QString perfOverlayOff() const override;
  QString perfUploaded(const QString& id) const override;
  QString perfSavedLocally(const QString& id) const override;
  QString perfUploadFailed(const QString& error, const QString& id) const override;
  QString devicesTitle() const override;
  QString devicesCountNoLimit(qint64 online) const override;
  QString devicesCountWithLimit(qint64 online, qint64 limit) const override;
  QString devicesOverLimit() const override;
  QString devicesNone() const override;
  QString devicesFootnote() const override;
  QString deviceOnline() const override;
  QString deviceActive(const QString& when) const override;
};

class EnglishTexts final : public AppLocalizations {
 public:
  EnglishTexts() : AppLocalizations(QStringLiteral("en")) {}
  QString tabHome() const override;
  QString tabLines() const override;
  QString tabPlans() const override;
  QString tabOrders() const override;
  QString tabNotices() const override;
  QString tabMe() const override;
  QString newVersionPrefix() const override;
  QString minimize() const override;
  QString maximize() const override;
  QString close() const override;
  QString liveSupport() const override;
  QString noPlan() const override;
  QString planName(const QString& name) const override;
  QString connectedPrefix() const override;
  QString tunDenied() const override;
  QString tunHelperMissing() const override;
  QString tunHelperUntrusted() const override;
  QString tunHelperFailed() const override;
  QString autoLaunchFailed() const override;
  QString staleDataPrefix() const override;
  QString retry() const override;
  QString loading() const override;
  QString refreshFailedText(const QString& error) const override;
  QString loadNodesFailedText(const QString& error) const override;
  QString perfOverlayOn() const override;
  QString perfOverlayOff() const override;
  QString perfUploaded(const QString& id) const override;
  QString perfSavedLocally(const QString& id) const override;
  QString perfUploadFailed(const QString& error, const QString& id) const override;
  QString devicesTitle() const override;
  QString devicesCountNoLimit(qint64 online) const override;
  QString devicesCountWithLimit(qint64 online, qint64 limit) const override;
  QString devicesOverLimit() const override;
  QString devicesNone() const override;
  QString devicesFootnote() const override;
  QString deviceOnline() const override;
  QString deviceActive(const QString& when) const override;
};

// The texts of a supported locale ("zh" or "en", after canonicalisation); any other locale is a
// programming error and throws std::logic_error.
std::shared_ptr<const AppLocalizations> textsForLocale(const QString& locale);

}  // namespace nerovik::ui
