#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/screens/purchase/order_cancel.h"

namespace nerovik::purchase {

// "2026-03-05 14:07" (local time); the date alone without the time of day; empty for none.
QString formatDateTime(const std::optional<QDateTime>& time, bool withTime = false);

// What the order details dialog shows of one order: facts, bill and buttons.
QVariantMap orderDetailsView(const panel::Order& order, bool dark);

// The Orders page: one row per order, newest first (or the ones saved for this user while the
// panel cannot be reached). Rows keep their busy flags by trade number across list changes.
class OrdersPageModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
  Q_PROPERTY(bool showingSaved READ showingSaved NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)
  // title, emptyTitle, emptyMessage, cancel, pay
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY changed)

 public:
  struct Source {
    std::function<std::optional<std::vector<panel::Order>>()> orders;
    std::function<bool()> showingSaved;
    std::function<std::optional<QString>()> error;
    std::function<bool()> dark;
    std::function<void(std::weak_ptr<OrderCard>)> cancel;
    std::function<void(std::weak_ptr<OrderCard>)> pay;
    std::function<void(const panel::Order&)> open;
  };

  explicit OrdersPageModel(Source source, QObject* parent = nullptr);

  QVariantList rows() const;
  bool showingSaved() const { return source_.showingSaved(); }
  QString error() const { return source_.error().value_or(QString()); }
  QVariantMap texts() const;

  Q_INVOKABLE void cancel(const QString& tradeNo);
  Q_INVOKABLE void pay(const QString& tradeNo);
  Q_INVOKABLE void open(const QString& tradeNo);
  void refresh() { emit changed(); }

 signals:
  void changed();

 private:
  std::optional<panel::Order> find(const QString& tradeNo) const;
  std::shared_ptr<OrderCard> cardFor(const panel::Order& order) const;

  Source source_;
  mutable std::map<QString, std::shared_ptr<OrderCard>> cards_;
};

}  // namespace nerovik::purchase
