#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include "app/state/common_messages.h"
#include "app/state/subscription.h"

namespace nerovik::ui {

// The transient messages of the app (core restarts, tray refusals, the close hint) for the card
// in the window's top-right corner: it shows the newest message still on screen. The app-wide
// state hands its messages here once the window exists.
class MessageOverlay : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("one per app")
  Q_PROPERTY(bool visible READ visible NOTIFY changed)
  Q_PROPERTY(QString text READ text NOTIFY changed)
  // The shown message's id: a new message is a new card even when its text is the same.
  Q_PROPERTY(QString messageId READ messageId NOTIFY changed)

 public:
  explicit MessageOverlay(QObject* parent = nullptr);

  state::CommonMessages& messages() { return messages_; }

  bool visible() const { return !id_.isEmpty(); }
  QString text() const { return text_; }
  QString messageId() const { return id_; }

 signals:
  void changed();

 private:
  void follow(const std::vector<state::CommonMessage>& shown);

  state::CommonMessages messages_;
  state::Subscription subscription_;
  QString text_;
  QString id_;
};

}  // namespace nerovik::ui
