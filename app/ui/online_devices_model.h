#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>

#include "app/runtime/request_serial.h"
#include "app/ui/online_devices.h"

namespace nerovik::ui {

// What the devices panel shows: the loading view only for the first fetch; after a retry the
// earlier error or data stays until the new answer arrives.
class OnlineDevicesModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the account page")
  Q_PROPERTY(QString view READ view NOTIFY changed)
  Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
  Q_PROPERTY(qint64 onlineCount READ onlineCount NOTIFY changed)
  Q_PROPERTY(qint64 limit READ limit NOTIFY changed)
  Q_PROPERTY(bool overLimit READ overLimit NOTIFY changed)
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)

 public:
  // The GET of the device list; throws on failure.
  using Fetch = std::function<QCoro::Task<QJsonObject>()>;

  explicit OnlineDevicesModel(Fetch fetch, QObject* parent = nullptr);

  // "loading", "error" or "data".
  QString view() const;
  QString errorMessage() const { return errorMessage_; }
  qint64 onlineCount() const { return data_ ? data_->onlineCount : 0; }
  qint64 limit() const { return data_ && data_->limit ? *data_->limit : 0; }  // 0: no limit
  bool overLimit() const { return data_ && data_->overLimit; }
  // Per device: "title", "detail", "online", "lastSeen" ("yyyy-MM-dd HH:mm" or empty).
  QVariantList rows() const;

  // The first fetch, or a refresh that keeps what is shown until it answers.
  Q_INVOKABLE void retry();

 signals:
  void changed();

 private:
  static QCoro::Task<> load(QPointer<OnlineDevicesModel> self, std::uint64_t serial);

  Fetch fetch_;
  RequestSerial serial_;
  bool loading_ = false;
  bool everAnswered_ = false;
  std::optional<OnlineDevices> data_;
  QString errorMessage_;
};

}  // namespace nerovik::ui
