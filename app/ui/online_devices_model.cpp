/*
 * Runs the device fetch and publishes its outcome in one step. retry() draws a new serial and
 * starts load(), which touches the model again only if it still exists and that serial is the
 * latest.
 */
#include "app/ui/online_devices_model.h"

#include <QPointer>
#include <QVariantMap>

#include "app/shell/classify_error.h"

namespace nerovik::ui {

OnlineDevicesModel::OnlineDevicesModel(Fetch fetch, QObject* parent)
    : QObject(parent), fetch_(std::move(fetch)) {}

QString OnlineDevicesModel::view() const {
  // Set by the first answer, even a failed one, and not reset, so later retries skip the loading
  // view.
  if (!everAnswered_) return QStringLiteral("loading");
  return data_ ? QStringLiteral("data") : QStringLiteral("error");
}

QVariantList OnlineDevicesModel::rows() const {
  QVariantList list;
  if (!data_) return list;
  for (const OnlineDevice& device : data_->devices) {
    QVariantMap row;
    row["title"] = deviceRowTitle(device);
    row["detail"] = deviceRowDetail(device);
    row["online"] = device.online;
    row["lastSeen"] =
        device.lastSeenAt ? device.lastSeenAt->toString("yyyy-MM-dd HH:mm") : QString();
    list.push_back(row);
  }
  return list;
}

void OnlineDevicesModel::retry() {
  loading_ = true;
  load(QPointer<OnlineDevicesModel>(this), serial_.next());
}

QCoro::Task<> OnlineDevicesModel::load(QPointer<OnlineDevicesModel> self, std::uint64_t serial) {
  std::optional<OnlineDevices> data;
  QString error;
  try {
    // The model is used before the first suspension only; during the wait it may be destroyed,
    // which is why load() is static and holds a guarded pointer.
    auto request = self->fetch_();
    const QJsonObject answer = co_await std::move(request);
    data = onlineDevicesFromJson(answer);
  } catch (const std::exception& failure) {
    error = shell::classifyError(failure, shell::NvErrorStage::load, false).message();
  }
  if (!self || !self->serial_.isCurrent(serial)) co_return;  // closed, or a newer fetch runs
  self->loading_ = false;
  self->everAnswered_ = true;
  // After a failure this is empty, so earlier data gives way to the error view.
  self->data_ = std::move(data);
  self->errorMessage_ = error;
  emit self->changed();
}

}  // namespace nerovik::ui
