/*
 * Holds the last loaded invite data and derives the QML properties from it; they share one
 * `changed` signal. load() fills data_ or error_, while generate() and send() change something on
 * the panel and, on success, load again. busy_ keeps those two from overlapping. Each coroutine
 * takes a weak pointer to alive_ before it waits and returns without touching a member if the
 * model is gone by then.
 */
#include "app/screens/account/invite_panel_model.h"

#include <QVariantMap>

#include "app/screens/account/account_money.h"
#include "app/screens/account/invite_requests.h"
#include "app/shell/classify_error.h"
#include "app/shell/ui_language.h"

namespace nerovik::account {
namespace {

using shell::pickText;

// Money tiles leave the unit empty, because their value already carries the currency symbol.
QVariantMap tileOf(const QString& label, const QString& value, const QString& unit = {},
                   bool movable = false) {
  return {{"label", label}, {"value", value}, {"unit", unit}, {"movable", movable}};
}

}  // namespace

// The client is held by reference and must outlive the model. Any of the actions may be empty;
// each is tested before it is called.
InvitePanelModel::InvitePanelModel(panel::PanelClient& client, QString siteUrl, Actions actions,
                                   QObject* parent)
    : QObject(parent), client_(client), siteUrl_(std::move(siteUrl)), actions_(std::move(actions)) {
  reload();
}

QString InvitePanelModel::view() const {
  // Loading comes before data: during a reload data_ still holds the former figures, yet the view
  // is "loading". With neither, the last load failed.
  if (data_ && !loading_) return QStringLiteral("data");
  if (loading_) return QStringLiteral("loading");
  return QStringLiteral("error");
}

QString InvitePanelModel::description() const {
  return data_ ? inviteDescription(*data_) : QString();
}

bool InvitePanelModel::linkAvailable() const {
  // True with a domain link even when there is no code, as inviteLink() accepts either.
  return data_ && inviteLink(*data_, siteUrl_).has_value();
}

QVariantList InvitePanelModel::tiles() const {
  // No tiles at all until data has arrived, rather than tiles full of zeros.
  if (!data_) return {};
  const QString symbol = data_->config.currencySymbol;
  const InviteInfo& info = data_->info;
  return {tileOf(pickText(QStringLiteral("已邀请"), QStringLiteral("Invited")),
                 QString::number(info.registered),
                 pickText(QStringLiteral("人"), QStringLiteral("people"))),
          tileOf(pickText(QStringLiteral("累计返利"), QStringLiteral("Total commission")),
                 formatMoney(symbol, info.commissionTotalCents)),
          tileOf(pickText(QStringLiteral("确认中"), QStringLiteral("Pending")),
                 formatMoney(symbol, info.commissionPendingCents)),
          tileOf(pickText(QStringLiteral("可用返利"), QStringLiteral("Available")),
                 formatMoney(symbol, info.commissionAvailableCents), {}, canMoveToBalance(info))};
}

QVariantMap InvitePanelModel::texts() const {
  return {
      {"copy", pickText(QStringLiteral("复制"), QStringLiteral("Copy"))},
      {"generate", pickText(QStringLiteral("生成"), QStringLiteral("Generate"))},
      {"noCode", pickText(QStringLiteral("暂无邀请码"), QStringLiteral("No invite code yet"))},
      {"moveToBalance", pickText(QStringLiteral("转入余额"), QStringLiteral("Move to balance"))},
      {"copyLink", pickText(QStringLiteral("复制邀请链接"), QStringLiteral("Copy invite link"))}};
}

void InvitePanelModel::reload() {
  load();
}

QCoro::Task<> InvitePanelModel::load() {
  // Taken while the model surely exists. The results below go into locals first, since the members
  // may be gone when the wait ends.
  std::weak_ptr<bool> alive = alive_;
  loading_ = true;
  emit changed();
  std::optional<InviteData> data;
  QString error;
  try {
    data = co_await loadInviteData(client_);
  } catch (const std::exception& failure) {
    error = shell::classifyError(failure, shell::NvErrorStage::load, false).message();
  }
  if (alive.expired()) co_return;
  loading_ = false;
  // A failed load also drops the former data, so the view turns to "error" instead of showing old
  // figures. After a success the empty error text clears an earlier message.
  if (data)
    data_ = std::move(data);
  else
    data_.reset();
  error_ = error;
  emit changed();
}

void InvitePanelModel::copyCode() {
  if (code().isEmpty() || !actions_.copy) return;
  actions_.copy(code());
  if (actions_.toast)
    actions_.toast(pickText(QStringLiteral("邀请码已复制"), QStringLiteral("Invite code copied")),
                   false);
}

void InvitePanelModel::copyLink() {
  if (!data_ || !actions_.copy) return;
  // Asks the same function as linkAvailable(), so the button's state and the copied link agree.
  const auto link = inviteLink(*data_, siteUrl_);
  if (!link) return;
  actions_.copy(*link);
  if (actions_.toast)
    actions_.toast(pickText(QStringLiteral("邀请链接已复制"), QStringLiteral("Invite link copied")),
                   false);
}

void InvitePanelModel::generateCode() {
  // A second click while a request is running does nothing.
  if (!busy_) generate();
}

QCoro::Task<> InvitePanelModel::generate() {
  std::weak_ptr<bool> alive = alive_;
  busy_ = true;
  emit changed();
  std::optional<QString> failure;
  try {
    co_await generateInviteCode(client_);
  } catch (const std::exception& error) {
    failure = shell::classifyError(error, shell::NvErrorStage::load, true).message();
  }
  if (alive.expired()) co_return;
  busy_ = false;
  if (failure && actions_.toast) actions_.toast(*failure, true);
  // The answer to the request is not used; the new code arrives with the reload.
  if (!failure) reload();
  emit changed();
}

QString InvitePanelModel::transferLimitText() const {
  if (!data_) return {};
  // The same amount that transfer() checks against, so the hint and the refusal name one limit.
  const QString max =
      formatMoney(data_->config.currencySymbol, data_->info.commissionAvailableCents);
  return pickText(QStringLiteral("最多 ") + max, QStringLiteral("Up to ") + max);
}

void InvitePanelModel::transfer(const QString& amountText) {
  // Without data there is no limit to check against, and a running request must end first.
  if (!data_ || busy_) return;
  // Gives either cents or a refusal text. With 1234 cents available "12.34" yields 1234, while
  // "12.35" is refused and no request leaves.
  const TransferAmount amount = checkTransferAmount(
      amountText, data_->info.commissionAvailableCents, data_->config.currencySymbol);
  if (!amount.cents) {
    if (actions_.toast) actions_.toast(amount.refusal, true);
    return;
  }
  send(*amount.cents);
}

QCoro::Task<> InvitePanelModel::send(std::int64_t cents) {
  std::weak_ptr<bool> alive = alive_;
  // Copied before the wait: a reload that fails meanwhile would reset data_, and the toast below
  // still needs the symbol.
  const QString symbol = data_->config.currencySymbol;
  busy_ = true;
  emit changed();
  std::optional<QString> failure;
  try {
    co_await transferCommission(client_, cents);
  } catch (const std::exception& error) {
    failure = shell::errorText(error);
  }
  if (alive.expired()) co_return;
  busy_ = false;
  emit changed();
  // On failure `transferred` is not emitted, so the dialog stays open and the figures are not read
  // again.
  if (failure) {
    if (actions_.toast) actions_.toast(*failure, true);
    co_return;
  }
  emit transferred();
  if (actions_.toast) {
    actions_.toast(pickText(QStringLiteral("已转入余额 ") + formatMoney(symbol, cents),
                            formatMoney(symbol, cents) + QStringLiteral(" moved to your balance")),
                   false);
  }
  // The transfer changed two sets of figures: the commission shown here and the balance held by
  // the account.
  reload();
  if (actions_.refreshAccount) actions_.refreshAccount();
}

}  // namespace nerovik::account
