#include "app/screens/purchase/summary_cards_model.h"

#include "app/panel/account_figures.h"
#include "app/runtime/clock.h"

namespace nerovik::purchase {
namespace {

CardFigures accountFigures() {
  return {[](const QDateTime& date) { return panel::daysUntil(date); },
          [](const panel::UserSubscription& subscription) {
            return panel::remainingTraffic(subscription);
          }};
}

}  // namespace

SummaryCardsModel::SummaryCardsModel(Source source, QObject* parent)
    : QObject(parent), source_(std::move(source)) {}

StatCardView SummaryCardsModel::card(int index) const {
  const std::optional<panel::UserSubscription> subscription = source_.subscription();
  if (index == 0)
    return trafficSummaryCard(subscription, source_.currentPlan(), runtime::appClock().now(),
                              accountFigures());
  return planValidityCard(subscription, accountFigures());
}

QVariantList SummaryCardsModel::cards() const {
  QVariantList cards;
  for (int index : {0, 1}) {
    const StatCardView view = card(index);
    // The icon set draws the calendar as "event".
    const QString icon = view.icon == u"calendar" ? QStringLiteral("event") : view.icon;
    cards.append(QVariantMap{{"icon", icon},
                             {"label", view.label},
                             {"value", view.value},
                             {"unit", view.unit},
                             {"dimmed", view.dimmed},
                             {"bar", view.bar},
                             {"footer", view.footer},
                             {"button", view.button},
                             {"primary", index == 1}});
  }
  return cards;
}

void SummaryCardsModel::act(int index) {
  if (index != 0 && index != 1) return;
  const StatCardView view = card(index);
  const std::optional<panel::UserSubscription> subscription = source_.subscription();
  const std::int64_t planId = subscription ? subscription->planId : 0;
  switch (view.action) {
    case StatCardView::Action::resetTraffic:
      source_.openPlan(planId, QStringLiteral("reset_price"));
      break;
    case StatCardView::Action::renew:
      source_.openPlan(planId, std::nullopt);
      break;
    case StatCardView::Action::buy:
      source_.openPlansTab();
      break;
    case StatCardView::Action::none:
      break;
  }
}

}  // namespace nerovik::purchase
