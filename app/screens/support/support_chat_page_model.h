#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>

#include "app/screens/support/chat_records.h"

namespace nerovik::support {

class SupportChatController;

// Where agent text is turned into what a bubble shows. Plain text for now; the sanitised rich
// text of the account screens plugs in here.
QString agentTextForDisplay(const ChatMessage& message);

// The chat page and its launcher button as QML reads them, from one controller (or none).
// Rows are newest first: the list is drawn bottom to top.
class SupportChatPageModel : public QObject {
  Q_OBJECT
  // "noController", "loading" or "ready"
  Q_PROPERTY(QString state READ state NOTIFY changed)
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
  Q_PROPERTY(bool unstable READ unstable NOTIFY changed)
  Q_PROPERTY(bool agentTyping READ agentTyping NOTIFY changed)
  Q_PROPERTY(bool agentsOnline READ agentsOnline NOTIFY changed)
  Q_PROPERTY(int agentAvatarCount READ agentAvatarCount NOTIFY changed)
  Q_PROPERTY(QString agentsTitle READ agentsTitle NOTIFY changed)
  // min(unread, 99); 0 while the panel is open
  Q_PROPERTY(int badgeCount READ badgeCount NOTIFY changed)
  Q_PROPERTY(bool open READ open NOTIFY changed)
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY changed)

 public:
  SupportChatPageModel(std::shared_ptr<SupportChatController> controller, bool english,
                       QObject* parent = nullptr);
  ~SupportChatPageModel() override;

  QString state() const;
  QVariantList rows() const;
  bool unstable() const;
  bool agentTyping() const;
  bool agentsOnline() const;
  int agentAvatarCount() const;
  QString agentsTitle() const;
  int badgeCount() const;
  bool open() const { return open_; }
  QVariantMap texts() const;

  // The panel was shown or hidden.
  Q_INVOKABLE void setOpen(bool open);
  Q_INVOKABLE void send(const QString& text);
  Q_INVOKABLE void typing();
  Q_INVOKABLE void retry(const QString& echoId);
  Q_INVOKABLE void remove(const QString& echoId);
  Q_INVOKABLE void loadOlder();
  Q_INVOKABLE void refresh();

 signals:
  void changed();

 private:
  QString pick(const char* chinese, const char* english) const;

  std::shared_ptr<SupportChatController> controller_;
  bool english_;
  bool open_ = false;
  QMetaObject::Connection connection_;
};

}  // namespace nerovik::support
