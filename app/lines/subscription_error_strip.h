#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include "app/lines/lines_page.h"

namespace nerovik::lines {

// Why the subscription could not be refreshed, as Home's strip words it: the last import's
// failure, or, when there is none while the account data is missing, the account's own failure;
// either classified as a subscription failure. None when nothing failed.
std::optional<QString> subscriptionStripText(const std::optional<QString>& importError,
                                             bool accountMissing,
                                             const std::optional<QString>& accountError);

// Home's strip for a failed subscription refresh, ready for QML: its text while there is one,
// busy while its retry runs. The retry refreshes the subscription and says how that went (a
// toast, or the error with a retry of its own).
class SubscriptionErrorStrip : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool shown READ shown NOTIFY changed)
  Q_PROPERTY(QString text READ text NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)

 public:
  explicit SubscriptionErrorStrip(LinesHost& host, QObject* parent = nullptr);

  void setErrors(std::optional<QString> importError, bool accountMissing,
                 std::optional<QString> accountError);
  // The text is worded anew in the interface's language.
  void languageChanged();

  bool shown() const { return text_.has_value(); }
  QString text() const { return text_.value_or(QString()); }
  bool busy() const { return refresh_.refreshing(); }

  // Does nothing while a retry runs.
  Q_INVOKABLE void retry();

 signals:
  void changed();

 private:
  void update();

  // The Lines page's refresh: the same flag, toast and retry offer.
  LinesPage refresh_;
  std::optional<QString> importError_;
  bool accountMissing_ = false;
  std::optional<QString> accountError_;
  std::optional<QString> text_;
};

}  // namespace nerovik::lines
