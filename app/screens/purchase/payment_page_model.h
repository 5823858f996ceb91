#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>

#include "app/screens/purchase/payment_page_state.h"

namespace nerovik::purchase {

// The payment page's texts and actions for its view; the logic is PaymentPageState's. The
// view has three forms: compact, wide (an instructions card beside the code card) and the
// refusal card that replaces both while the gateway refuses.
class PaymentPageModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString payLabel READ payLabel NOTIFY changed)
  Q_PROPERTY(QString amount READ amount CONSTANT)
  Q_PROPERTY(QString orderLine READ orderLine CONSTANT)
  Q_PROPERTY(bool refused READ refused NOTIFY changed)
  Q_PROPERTY(QString refusalTitle READ refusalTitle NOTIFY changed)
  Q_PROPERTY(QString refusalMessage READ refusalMessage NOTIFY changed)
  Q_PROPERTY(bool hasCode READ hasCode NOTIFY changed)
  Q_PROPERTY(bool noCodeYet READ noCodeYet NOTIFY changed)
  Q_PROPERTY(bool resolving READ resolving NOTIFY changed)
  Q_PROPERTY(bool cancelling READ cancelling NOTIFY changed)
  Q_PROPERTY(bool switching READ switching NOTIFY changed)
  // The compact layout's title and message for the code's state.
  Q_PROPERTY(QString stateTitle READ stateTitle NOTIFY changed)
  Q_PROPERTY(QString stateMessage READ stateMessage NOTIFY changed)
  // The compact layout's hint under the code box.
  Q_PROPERTY(QString codeHint READ codeHint NOTIFY changed)
  // The wide layout's first step, the code card's caption (blank while resolving) and note.
  Q_PROPERTY(QString stepOne READ stepOne NOTIFY changed)
  Q_PROPERTY(QString caption READ caption NOTIFY changed)
  Q_PROPERTY(QString cameraNote READ cameraNote NOTIFY changed)
  Q_PROPERTY(bool switchWarning READ switchWarning NOTIFY changed)
  // Where "Open in browser" shows: the compact, wide and refusal forms differ.
  Q_PROPERTY(bool browserCompact READ browserCompact NOTIFY changed)
  Q_PROPERTY(bool browserWide READ browserWide NOTIFY changed)
  Q_PROPERTY(bool browserRefused READ browserRefused CONSTANT)
  Q_PROPERTY(bool copyable READ copyable CONSTANT)
  // The code box's content as a PNG data address: the code found, else the link itself;
  // empty while resolving.
  Q_PROPERTY(QString codeImage READ codeImage NOTIFY changed)
  // The other apps the gateway offers: key ("alipay"/"wechat"), label ("Use WeChat").
  Q_PROPERTY(QVariantList alternatives READ alternatives NOTIFY changed)
  // Fixed texts: waiting, switchWarning, stepTwo, browser, another, cancel, copy, support.
  Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

 public:
  using Make = std::function<std::unique_ptr<PaymentPageState>(std::function<void()> changed)>;

  PaymentPageModel(Make make, std::function<void()> contactSupport, QObject* parent = nullptr);
  ~PaymentPageModel() override;

  PaymentPageState& state() { return *state_; }

  QString title() const;
  QString payLabel() const { return state_->payLabel(); }
  QString amount() const;
  QString orderLine() const;
  bool refused() const { return state_->refusalMessage().has_value(); }
  QString refusalTitle() const;
  QString refusalMessage() const;
  bool hasCode() const { return state_->hasCode(); }
  bool noCodeYet() const { return state_->noCodeYet(); }
  bool resolving() const { return state_->resolving(); }
  bool cancelling() const { return state_->cancelling(); }
  bool switching() const { return state_->switching(); }
  QString stateTitle() const;
  QString stateMessage() const;
  QString codeHint() const;
  QString stepOne() const;
  QString caption() const;
  QString cameraNote() const;
  bool switchWarning() const { return state_->showSwitchWarning(); }
  bool browserCompact() const;
  bool browserWide() const;
  bool browserRefused() const;
  bool copyable() const;
  QString codeImage() const { return drawnImage_; }
  QVariantList alternatives() const;
  QVariantMap texts() const;

  Q_INVOKABLE void switchApp(const QString& key);
  Q_INVOKABLE void cancelOrder();
  Q_INVOKABLE void openInBrowser();
  Q_INVOKABLE void copyLink();
  Q_INVOKABLE void contactSupport();
  Q_INVOKABLE void useAnotherMethod();

 signals:
  void changed();

 private:
  void drawCode();
  // The app the gateway names or the method targets is "other": no app name to speak of.
  bool speaksOfApp() const;

  std::unique_ptr<PaymentPageState> state_;
  std::function<void()> contactSupport_;
  // The code last drawn and its image: drawing is done once per code, not per binding.
  QString drawnCode_;
  QString drawnImage_;
};

}  // namespace nerovik::purchase
