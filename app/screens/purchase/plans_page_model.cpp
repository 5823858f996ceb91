/*
 * Builds the maps and texts the Plans page binds to and hands a purchase back to the owner of the
 * model. The model keeps no plans of its own: its getters call the Source functions on each read,
 * so refresh() has to announce a change before the page reads again. What may be bought is decided
 * by the plan rules; the code here adds the wording around them. The Source functions are called
 * without a check, so the ones in use must be set.
 */
#include "app/screens/purchase/plans_page_model.h"

#include <QLocale>

#include "app/panel/plan_dates.h"
#include "app/screens/purchase/money.h"
#include "app/screens/purchase/plan_rules.h"
#include "app/shell/ui_language.h"

namespace nerovik::purchase {

using shell::pickText;

namespace {

// Rows appear in the order they are appended. Traffic always has a row, while device and speed
// limits of 0 or less add none.
QVariantList featureRows(const panel::Plan& plan) {
  QVariantList rows;
  const auto row = [&rows](const char* icon, const QString& text) {
    rows.append(QVariantMap{{"icon", QString::fromLatin1(icon)}, {"text", text}});
  };
  // Below 1 means unlimited. planCardView makes the same test for its summary, and the two must
  // stay in step or one card would contradict itself.
  if (plan.transferEnable < 1)
    row("data_usage", pickText(QStringLiteral("不限流量"), QStringLiteral("Unlimited traffic")));
  else
    row("data_usage", pickText(QStringLiteral("每月 ") + trafficText(plan.transferEnable) +
                                   QStringLiteral(" 流量"),
                               trafficText(plan.transferEnable) + QStringLiteral(" per month")));
  if (plan.deviceLimit > 0)
    row("devices",
        pickText(QString::number(plan.deviceLimit) + QStringLiteral(" 台设备同时在线"),
                 QString::number(plan.deviceLimit) + QStringLiteral(" devices online at once")));
  if (plan.speedLimit > 0)
    row("speed",
        pickText(
            QStringLiteral("限速 ") + QString::number(plan.speedLimit) + QStringLiteral(" Mbps"),
            QStringLiteral("Up to ") + QString::number(plan.speedLimit) + QStringLiteral(" Mbps")));
  return rows;
}

}  // namespace

QVariantMap planCardView(const panel::Plan& plan, std::int64_t currentPlanId) {
  const std::optional<HeadlinePrice> headline = planHeadlinePrice(plan);
  // The first test keeps a plan with id 0 from being marked as current for a user who has none.
  const bool current = currentPlanId > 0 && plan.id == currentPlanId;
  // 500 GB with 3 devices reads "500 GB / mo · 3 devices" in English; without a device limit the
  // second part is dropped.
  QString summary = plan.transferEnable < 1
                        ? pickText(QStringLiteral("不限流量"), QStringLiteral("Unlimited traffic"))
                        : trafficText(plan.transferEnable) +
                              pickText(QStringLiteral(" / 月"), QStringLiteral(" / mo"));
  if (plan.deviceLimit > 0)
    summary += QStringLiteral(" · ") + QString::number(plan.deviceLimit) +
               pickText(QStringLiteral(" 台设备"), QStringLiteral(" devices"));
  // The page looks these values up by key, so renaming one means changing the page too. The id is
  // converted to qint64 explicitly because std::int64_t is a different type on some platforms, and
  // QVariant may have no unambiguous constructor for it. Price and suffix are both empty when
  // there is no headline price. The button text and the enabled flag both come from planBlockFor,
  // so a card that can't be bought also says why.
  return {{"id", QVariant::fromValue<qint64>(plan.id)},
          {"name", plan.name},
          {"current", current},
          {"soldOut", isSoldOut(plan, currentPlanId)},
          {"summary", summary},
          {"price", headline ? formatMoney(headline->price.cents) : QString()},
          {"suffix", headline ? headline->suffix : QString()},
          {"hint", yearlyFromText(plan).value_or(QString())},
          {"features", featureRows(plan)},
          {"content", plan.content.trimmed()},
          {"button", planButtonLabel(plan, currentPlanId)},
          {"enabled", !planBlockFor(plan, currentPlanId).has_value()},
          {"currentTag", pickText(QStringLiteral("当前"), QStringLiteral("Current"))},
          {"currentPlanTag", pickText(QStringLiteral("当前套餐"), QStringLiteral("Current plan"))},
          {"soldOutTag", pickText(QStringLiteral("已售罄"), QStringLiteral("Sold out"))}};
}

// The functions are kept as long as the model, so whatever they capture by reference must live at
// least as long.
PlansPageModel::PlansPageModel(Source source, QObject* parent)
    : QObject(parent), source_(std::move(source)) {}

// A missing subscription and a plan id below 1 both become 0, the value the plan rules take as no
// plan.
std::int64_t PlansPageModel::currentPlanId() const {
  const auto subscription = source_.subscription();
  return subscription && subscription->planId >= 1 ? subscription->planId : 0;
}

QVariantList PlansPageModel::cards() const {
  QVariantList cards;
  // Read once before the loop, so all cards are judged against the same plan.
  const std::int64_t current = currentPlanId();
  // value_or returns its own vector, which the loop keeps alive after the optional is gone. A list
  // that is not there yet gives no cards.
  for (const panel::Plan& plan : source_.plans().value_or(std::vector<panel::Plan>{}))
    cards.append(planCardView(plan, current));
  return cards;
}

QString PlansPageModel::subtitle() const {
  const auto subscription = source_.subscription();
  // The same threshold as in currentPlanId, so the sentence and the highlighted card agree on
  // whether there is a plan.
  if (!subscription || subscription->planId < 1)
    return pickText(QStringLiteral("还没有套餐，先选一个"),
                    QStringLiteral("No plan yet, pick one"));
  const QString name = subscription->planName;
  // No expiry date means the plan doesn't run out. This return also guards the dereference of
  // expiredAt below.
  if (!subscription->expiredAt)
    return pickText(
        QStringLiteral("现在用的是") + name + QStringLiteral("套餐，长期有效"),
        QStringLiteral("You are on the ") + name + QStringLiteral(" plan, valid indefinitely"));
  const QString date = panel::formatLongDate(subscription->expiredAt->date());
  return pickText(
      QStringLiteral("现在用的是") + name + QStringLiteral("套餐，") + date +
          QStringLiteral("到期"),
      QStringLiteral("You are on the ") + name + QStringLiteral(" plan, expires ") + date);
}

// Built anew on each read, so a language change shows up once changed is emitted.
QVariantMap PlansPageModel::texts() const {
  return {
      {"title", pickText(QStringLiteral("套餐"), QStringLiteral("Plans"))},
      {"noteTitle",
       pickText(QStringLiteral("自动抵扣说明"), QStringLiteral("How deductions work"))},
      {"noteLines",
       QStringList{
           pickText(QStringLiteral("账户余额会在下单时自动抵扣，余额够付整单就不用再付款。"),
                    QStringLiteral("Your account balance is applied automatically when you "
                                   "order; if it covers the whole order, there is nothing "
                                   "left to pay.")),
           pickText(QStringLiteral("当前套餐没到期时换成别的套餐，没用完的部分会按实际付过的金额"
                                   "和剩余天数折算，自动从新套餐价格里扣掉，新套餐立即生效；"
                                   "折抵多出来的部分退回账户余额。"),
                    QStringLiteral("Switching to another plan before the current one "
                                   "expires: the unused part is credited against the new "
                                   "plan, worked out from what you actually paid and the "
                                   "days left, and the new plan starts right away; any "
                                   "credit beyond its price goes back to your balance.")),
           pickText(QStringLiteral("续费当前套餐只是把到期时间往后顺延，不涉及折抵。"),
                    QStringLiteral("Renewing the current plan only pushes its expiry date "
                                   "back; nothing is credited.")),
           pickText(QStringLiteral("实际抵扣金额以确认订单页显示为准。"),
                    QStringLiteral("The exact amounts are shown on the order confirmation "
                                   "page."))}}};
}

// The page sends only the id, and the plan is looked up in the list as it is now. An id that has
// left the list since the card was drawn does nothing.
void PlansPageModel::buy(qint64 planId) {
  for (const panel::Plan& plan : source_.plans().value_or(std::vector<panel::Plan>{})) {
    if (plan.id == planId) {
      source_.buy(plan);
      // Stops at the first match, so a repeated id can't start two purchases.
      return;
    }
  }
}

}  // namespace nerovik::purchase
