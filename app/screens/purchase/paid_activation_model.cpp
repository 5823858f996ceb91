#include "app/screens/purchase/paid_activation_model.h"

#include "app/shell/ui_language.h"

namespace nerovik::purchase {

using shell::pickText;

PaidActivationModel::PaidActivationModel(Make make, std::function<void()> close, QObject* parent)
    : QObject(parent), state_(make([this] { emit changed(); })), close_(std::move(close)) {}

PaidActivationModel::~PaidActivationModel() = default;

QString PaidActivationModel::phase() const {
  switch (state_->phase()) {
    case PaidActivationState::Phase::checking:
      return QStringLiteral("checking");
    case PaidActivationState::Phase::provisioning:
      return QStringLiteral("provisioning");
    case PaidActivationState::Phase::active:
      return QStringLiteral("active");
    case PaidActivationState::Phase::failed:
      return QStringLiteral("failed");
  }
  return {};
}

QString PaidActivationModel::headline() const {
  switch (state_->phase()) {
    case PaidActivationState::Phase::checking:
      return pickText(QStringLiteral("正在确认支付结果"), QStringLiteral("Confirming payment"));
    case PaidActivationState::Phase::provisioning:
      return pickText(QStringLiteral("支付成功，正在开通"),
                      QStringLiteral("Paid, setting up your plan"));
    case PaidActivationState::Phase::active:
      return pickText(QStringLiteral("套餐已开通"), QStringLiteral("Your plan is active"));
    case PaidActivationState::Phase::failed:
      return pickText(QStringLiteral("暂时无法确认开通状态"),
                      QStringLiteral("Activation could not be confirmed"));
  }
  return {};
}

QString PaidActivationModel::detail() const {
  if (const auto& error = state_->errorText()) return *error;
  switch (state_->phase()) {
    case PaidActivationState::Phase::checking:
      return pickText(QStringLiteral("请稍候，这通常只需几秒钟"),
                      QStringLiteral("This usually takes a few seconds"));
    case PaidActivationState::Phase::provisioning:
      return pickText(QStringLiteral("支付已完成，套餐稍后会自动生效"),
                      QStringLiteral("The payment went through; the plan turns on shortly"));
    case PaidActivationState::Phase::active:
      return pickText(QStringLiteral("现在可以连接了"), QStringLiteral("You can connect now"));
    case PaidActivationState::Phase::failed:
      return {};
  }
  return {};
}

QVariantMap PaidActivationModel::texts() const {
  return {{"retry", pickText(QStringLiteral("重试"), QStringLiteral("Retry"))},
          {"done", pickText(QStringLiteral("完成"), QStringLiteral("Done"))}};
}

}  // namespace nerovik::purchase
