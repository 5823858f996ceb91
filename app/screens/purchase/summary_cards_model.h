#pragma once

#include <QObject>
#include <QVariantList>
#include <functional>
#include <optional>

#include "app/screens/purchase/summary_cards.h"

namespace nerovik::purchase {

// The home screen's two plan summary cards for their view, and what their buttons do.
class SummaryCardsModel : public QObject {
  Q_OBJECT
  // Traffic, then validity: icon, label, value, unit, dimmed, bar (0 to 1), footer, button
  // (empty: none), primary.
  Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)

 public:
  struct Source {
    std::function<std::optional<panel::UserSubscription>()> subscription;
    // The plan of the subscription from the plans list; none when it is not listed.
    std::function<std::optional<panel::Plan>()> currentPlan;
    // A plan by id with a period key (none: the plan's default), as Renew and Reset do.
    std::function<void(std::int64_t planId, std::optional<QString> periodKey)> openPlan;
    std::function<void()> openPlansTab;
  };

  explicit SummaryCardsModel(Source source, QObject* parent = nullptr);

  QVariantList cards() const;
  // The subscription or the plans changed.
  void refresh() { emit changed(); }

  // The button of card 0 (traffic) or 1 (validity).
  Q_INVOKABLE void act(int card);

 signals:
  void changed();

 private:
  StatCardView card(int index) const;

  Source source_;
};

}  // namespace nerovik::purchase
