#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <functional>
#include <optional>

#include "app/panel/panel_records.h"

namespace nerovik::purchase {

// What a plan card shows, for the Plans page to bind to.
QVariantMap planCardView(const panel::Plan& plan, std::int64_t currentPlanId);

// The Plans tab: the cards of the plans for sale (or the ones saved for this user while the
// panel cannot be reached), the current-plan sentence, and the buy button's action.
class PlansPageModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)
  Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
  Q_PROPERTY(bool showingSaved READ showingSaved NOTIFY changed)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)
  // The page's fixed texts in the interface language: title, noteTitle, noteLines.
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY changed)

 public:
  struct Source {
    std::function<std::optional<std::vector<panel::Plan>>()> plans;
    std::function<bool()> showingSaved;
    std::function<bool()> loading;
    std::function<std::optional<QString>()> error;
    std::function<std::optional<panel::UserSubscription>()> subscription;
    std::function<void(const panel::Plan&)> buy;
    std::function<void()> retry;
  };

  explicit PlansPageModel(Source source, QObject* parent = nullptr);

  QVariantList cards() const;
  QString subtitle() const;
  QVariantMap texts() const;
  bool showingSaved() const { return source_.showingSaved(); }
  bool loading() const { return source_.loading(); }
  QString error() const { return source_.error().value_or(QString()); }

  Q_INVOKABLE void buy(qint64 planId);
  Q_INVOKABLE void retry() { source_.retry(); }
  // The lists or the session changed.
  void refresh() { emit changed(); }

 signals:
  void changed();

 private:
  std::int64_t currentPlanId() const;

  Source source_;
};

}  // namespace nerovik::purchase
