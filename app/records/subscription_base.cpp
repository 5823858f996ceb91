#include "app/records/subscription_base.h"

#include <QString>
#include <QUrl>

namespace nerovik::records {

std::string ApplySubscriptionBase(const std::string& address, const std::string& subscriptionBase) {
  const QString trimmed = QString::fromStdString(address).trimmed();
  if (trimmed.isEmpty()) return {};
  if (subscriptionBase.empty()) return trimmed.toStdString();
  QUrl url(trimmed, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty()) return trimmed.toStdString();
  QUrl base(QString::fromStdString(subscriptionBase), QUrl::StrictMode);
  if (!base.isValid() || base.host().isEmpty()) return trimmed.toStdString();
  url.setScheme(base.scheme());
  url.setHost(base.host());
  if (base.port() != -1) url.setPort(base.port());
  return url.toString(QUrl::FullyEncoded).toStdString();
}

}  // namespace nerovik::records
