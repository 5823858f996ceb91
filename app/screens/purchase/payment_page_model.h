#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>

#include "app/screens/purchase/payment_page_state.h"

namespace nerovik::purchase {

// The payment page's texts and actions for its view; the logic is PaymentPageState's.
class PaymentPageModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString amount READ amount CONSTANT)
  Q_PROPERTY(QString hint READ hint NOTIFY changed)
  Q_PROPERTY(bool hasCode READ hasCode NOTIFY changed)
  // The pay code as a PNG data address for an Image; empty without a code.
  Q_PROPERTY(QString codeImage READ codeImage NOTIFY changed)
  Q_PROPERTY(bool resolving READ resolving NOTIFY changed)
  Q_PROPERTY(bool checking READ checking NOTIFY changed)
  Q_PROPERTY(bool cancelling READ cancelling NOTIFY changed)
  Q_PROPERTY(QString refusal READ refusal NOTIFY changed)
  Q_PROPERTY(bool switchWarning READ switchWarning NOTIFY changed)
  // The other apps the gateway offers: key ("alipay"/"wechat"), name.
  Q_PROPERTY(QVariantList alternatives READ alternatives NOTIFY changed)
  // Fixed texts: checkPaid, cancel, another, browser, switchWarning, noCode, resolving.
  Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

 public:
  using Make = std::function<std::unique_ptr<PaymentPageState>(std::function<void()> changed)>;

  explicit PaymentPageModel(Make make, QObject* parent = nullptr);
  ~PaymentPageModel() override;

  PaymentPageState& state() { return *state_; }

  QString title() const;
  QString amount() const;
  QString hint() const;
  bool hasCode() const { return state_->hasCode(); }
  QString codeImage() const;
  bool resolving() const { return state_->resolving(); }
  bool checking() const { return state_->checking(); }
  bool cancelling() const { return state_->cancelling(); }
  QString refusal() const { return state_->refusalMessage().value_or(QString()); }
  bool switchWarning() const { return state_->showSwitchWarning(); }
  QVariantList alternatives() const;
  QVariantMap texts() const;

  Q_INVOKABLE void checkPaid();
  Q_INVOKABLE void switchApp(const QString& key);
  Q_INVOKABLE void cancelOrder();
  Q_INVOKABLE void openInBrowser();
  Q_INVOKABLE void useAnotherMethod();

 signals:
  void changed();

 private:
  void drawCode();

  std::unique_ptr<PaymentPageState> state_;
  // The code last drawn and its image: drawing is done once per code, not per binding.
  QString drawnCode_;
  QString drawnImage_;
};

}  // namespace nerovik::purchase
