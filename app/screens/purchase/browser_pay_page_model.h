/*
 * Exposes the browser payment page to its view as properties and invokable actions, forwarding
 * nearly all of them to the state it owns. The state's callback emits changed(), on which the view
 * reads the NOTIFY properties again; the CONSTANT ones rest on values that stay put after
 * construction.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

#include "app/screens/purchase/browser_pay_page_state.h"

namespace nerovik::purchase {

// The pay-in-the-browser page's texts and actions for its view; the logic is
// BrowserPayPageState's.
class BrowserPayPageModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString amount READ amount CONSTANT)
  Q_PROPERTY(QString method READ method CONSTANT)
  Q_PROPERTY(bool hasPayLink READ hasPayLink CONSTANT)
  Q_PROPERTY(QString mainButton READ mainButton NOTIFY changed)
  Q_PROPERTY(bool checking READ checking NOTIFY changed)
  Q_PROPERTY(bool cancelling READ cancelling NOTIFY changed)
  // Fixed texts: title, hint, checkPaid, cancel, another.
  Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

 public:
  using Make = std::function<std::unique_ptr<BrowserPayPageState>(std::function<void()> changed)>;

  explicit BrowserPayPageModel(Make make, QObject* parent = nullptr);
  ~BrowserPayPageModel() override;

  // For the page's owner: start() and resumed() are not invokable from the view and are reached
  // through here.
  BrowserPayPageState& state() { return *state_; }

  QString amount() const { return state_->amountText(); }
  QString method() const { return state_->methodText(); }
  bool hasPayLink() const { return state_->hasPayLink(); }
  QString mainButton() const { return state_->mainButtonLabel(); }
  bool checking() const { return state_->checking(); }
  bool cancelling() const { return state_->cancelling(); }
  QVariantMap texts() const;

  Q_INVOKABLE void openInBrowser() { state_->openInBrowser(); }
  // The returned task is dropped; a QCoro task starts at once and runs on without its handle.
  Q_INVOKABLE void checkPaid() { state_->checkOrderStatus(); }
  Q_INVOKABLE void cancelOrder() { state_->cancelOrder(); }
  Q_INVOKABLE void useAnotherMethod() { state_->useAnotherMethod(); }

 signals:
  void changed();

 private:
  // Used without a null check throughout, so Make has to return an object.
  std::unique_ptr<BrowserPayPageState> state_;
};

}  // namespace nerovik::purchase
