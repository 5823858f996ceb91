#pragma once
// The invite panel for QML: how commission works, the code (or a button that creates one), the
// link to copy, the figures, and moving commission to the balance.
#include <qcoro/qcorotask.h>
#include <QObject>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

#include "app/panel/panel_fwd.h"
#include "app/screens/account/invite_records.h"

namespace nerovik::account {

class InvitePanelModel : public QObject {
  Q_OBJECT
  // "loading", "error" or "data".
  Q_PROPERTY(QString view READ view NOTIFY changed)
  Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
  Q_PROPERTY(QString description READ description NOTIFY changed)
  Q_PROPERTY(QString code READ code NOTIFY changed)
  Q_PROPERTY(QString domainLink READ domainLink NOTIFY changed)
  Q_PROPERTY(bool linkAvailable READ linkAvailable NOTIFY changed)
  // Each: label, value, unit, movable (the "Move to balance" button beside the label).
  Q_PROPERTY(QVariantList tiles READ tiles NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  // copy, generate, noCode, moveToBalance, copyLink.
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY changed)

 public:
  struct Actions {
    std::function<void(const QString& text, bool error)> toast;
    std::function<void(const QString& text)> copy;
    // After a transfer: the account's figures are read again.
    std::function<void()> refreshAccount;
  };

  InvitePanelModel(panel::PanelClient& client, QString siteUrl, Actions actions,
                   QObject* parent = nullptr);

  QString view() const;
  QString errorMessage() const { return error_; }
  QString description() const;
  QString code() const { return data_ ? data_->info.code : QString(); }
  QString domainLink() const { return data_ ? data_->domainLink.value_or(QString()) : QString(); }
  bool linkAvailable() const;
  QVariantList tiles() const;
  bool busy() const { return busy_; }
  QVariantMap texts() const;

  Q_INVOKABLE void reload();
  Q_INVOKABLE void copyCode();
  Q_INVOKABLE void copyLink();
  Q_INVOKABLE void generateCode();
  // The typed amount: refused with the range toast before any request, else sent; `transferred`
  // closes the dialog.
  Q_INVOKABLE void transfer(const QString& amountText);
  Q_INVOKABLE QString transferLimitText() const;

 signals:
  void changed();
  void transferred();

 private:
  QCoro::Task<> load();
  QCoro::Task<> generate();
  QCoro::Task<> send(std::int64_t cents);

  panel::PanelClient& client_;
  QString siteUrl_;
  Actions actions_;
  std::optional<InviteData> data_;
  QString error_;
  bool loading_ = true;
  bool busy_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nerovik::account
