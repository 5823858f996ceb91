#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

#include "app/screens/purchase/paid_activation.h"

namespace nerovik::purchase {

// The activation page's texts and actions for its view; the logic is PaidActivationState's.
class PaidActivationModel : public QObject {
  Q_OBJECT
  // "checking", "provisioning", "active" or "failed".
  Q_PROPERTY(QString phase READ phase NOTIFY changed)
  Q_PROPERTY(QString headline READ headline NOTIFY changed)
  Q_PROPERTY(QString detail READ detail NOTIFY changed)
  Q_PROPERTY(bool retryShown READ retryShown NOTIFY changed)
  // Fixed texts: retry, done.
  Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

 public:
  using Make = std::function<std::unique_ptr<PaidActivationState>(std::function<void()> changed)>;

  PaidActivationModel(Make make, std::function<void()> close, QObject* parent = nullptr);
  ~PaidActivationModel() override;

  PaidActivationState& state() { return *state_; }

  QString phase() const;
  QString headline() const;
  QString detail() const;
  bool retryShown() const { return state_->retryShown(); }
  QVariantMap texts() const;

  Q_INVOKABLE void retry() { state_->refresh(); }
  Q_INVOKABLE void close() { close_(); }

 signals:
  void changed();

 private:
  std::unique_ptr<PaidActivationState> state_;
  std::function<void()> close_;
};

}  // namespace nerovik::purchase
