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
  // The phase line: busy while checking, else with its icon ("check" or "schedule").
  Q_PROPERTY(QString phaseLine READ phaseLine NOTIFY changed)
  Q_PROPERTY(QString phaseIcon READ phaseIcon NOTIFY changed)
  // Only while active: the plan that took effect.
  Q_PROPERTY(QString planLine READ planLine NOTIFY changed)
  // Only with an error: the refresh that failed and why.
  Q_PROPERTY(QString errorLine READ errorLine NOTIFY changed)
  Q_PROPERTY(bool retryShown READ retryShown NOTIFY changed)
  // Fixed texts: title, retry, home.
  Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

 public:
  using Make = std::function<std::unique_ptr<PaidActivationState>(std::function<void()> changed)>;

  PaidActivationModel(Make make, std::function<void()> close, QObject* parent = nullptr);
  ~PaidActivationModel() override;

  PaidActivationState& state() { return *state_; }

  QString phase() const;
  QString phaseLine() const;
  QString phaseIcon() const;
  QString planLine() const;
  QString errorLine() const;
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
