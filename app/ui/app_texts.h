#pragma once

#include <QString>
#include <memory>

namespace nerovik::ui {

// Every text the shell shows, in one language: ChineseTexts ("zh") or EnglishTexts ("en"); code
// picks one with textsForLocale. Each text is written once with both its languages, so the two
// cannot drift apart.
class AppLocalizations {
 public:
  const QString& localeName() const { return localeName_; }

  QString productName() const { return QStringLiteral("Nerovik"); }
  QString tabHome() const;
  QString tabLines() const;
  QString tabPlans() const;
  QString tabOrders() const;
  QString tabNotices() const;
  QString tabMe() const;
  QString newVersionPrefix() const;
  QString minimize() const;
  QString maximize() const;
  QString close() const;
  QString liveSupport() const;
  QString noPlan() const;
  QString planName(const QString& name) const;
  QString connectedPrefix() const;
  QString tunDenied() const;
  // TUN stayed off for another reason than a declined prompt: the helper service's program is
  // missing, is not protected by root, or did not start.
  QString tunHelperMissing() const;
  QString tunHelperUntrusted() const;
  QString tunHelperFailed() const;
  QString autoLaunchFailed() const;
  QString staleDataPrefix() const;
  QString retry() const;
  QString loading() const;
  QString refreshFailedText(const QString& error) const;
  QString loadNodesFailedText(const QString& error) const;
  // Performance recorder.
  QString perfOverlayOn() const;
  QString perfOverlayOff() const;
  QString perfUploaded(const QString& id) const;
  QString perfSavedLocally(const QString& id) const;
  QString perfUploadFailed(const QString& error, const QString& id) const;
  // Online devices panel.
  QString devicesTitle() const;
  QString devicesCountNoLimit(qint64 online) const;
  QString devicesCountWithLimit(qint64 online, qint64 limit) const;
  QString devicesOverLimit() const;
  QString devicesNone() const;
  QString devicesFootnote() const;
  QString deviceOnline() const;
  QString deviceActive(const QString& when) const;

 protected:
  explicit AppLocalizations(QString localeName) : localeName_(std::move(localeName)) {}

 private:
  // The Chinese or the English text, whichever this object speaks.
  QString pick(const char* chinese, const char* english) const;

  QString localeName_;
};

class ChineseTexts final : public AppLocalizations {
 public:
  ChineseTexts() : AppLocalizations(QStringLiteral("zh")) {}
};

class EnglishTexts final : public AppLocalizations {
 public:
  EnglishTexts() : AppLocalizations(QStringLiteral("en")) {}
};

// The texts of a supported locale ("zh" or "en", after canonicalisation); any other locale is a
// programming error and throws std::logic_error.
std::shared_ptr<const AppLocalizations> textsForLocale(const QString& locale);

}  // namespace nerovik::ui
