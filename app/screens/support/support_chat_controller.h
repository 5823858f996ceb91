#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/runtime/event.h"
#include "app/runtime/single_flight.h"
#include "app/runtime/timer.h"
#include "app/screens/support/chat_identity.h"
#include "app/screens/support/chat_records.h"
#include "app/screens/support/chat_storage.h"

namespace nerovik::support {

class SupportCableSocket;
class SupportChatHttp;

// What one controller is built for.
struct SupportChatSetup {
  QString baseUrl;
  QString websiteToken;
  // The signed-in user's e-mail, trimmed and lower-cased; empty for a guest.
  QString userKey;
  // Read at each use: the sign-in state may change while the controller lives.
  std::function<ChatIdentity()> identity;
  QString userAgent = QStringLiteral("Nerovik");
  bool english = false;
};

// The model behind the support chat: one conversation of this installation with the chat
// service, kept per website token and signed-in user across restarts, fresh through polling
// and the cable socket. Every visible change ends with changed(). Coroutines keep the
// controller alive until they end; after dispose() they stop quietly at their next step.
class SupportChatController : public QObject,
                              public std::enable_shared_from_this<SupportChatController> {
  Q_OBJECT

 public:
  // None when the base is not one a controller may talk to (see isAllowedChatBase), the token
  // is empty, or the base is empty. The stored state is read at once.
  static std::shared_ptr<SupportChatController> create(SupportChatSetup setup, ChatStorage storage);
  ~SupportChatController() override;

  // The screens' operations. A send completes once the message was delivered or failed.
  QCoro::Task<> sendText(QString text);
  void sendImage(const QByteArray& bytes, const QString& fileName, const QString& mimeType);
  void retrySend(const QString& echoId);
  void deleteFailed(const QString& echoId);
  // Messages of this device the service has not returned yet (sending, failed, or sent into a
  // conversation it opened), in list order.
  std::vector<ChatMessage> unsentMessages() const;
  // Takes over the unsent messages of the controller this one replaces: those that were still
  // being sent are sent again from here.
  void adoptUnsent(const std::vector<ChatMessage>& unsent);
  QCoro::Task<> loadOlder();
  void onOnlineChanged(bool visible);
  void setTyping(bool typing);
  QCoro::Task<> refresh();
  void markSeen();
  QCoro::Task<> identify(bool force = false);
  QCoro::Task<> loadAgents();
  void dispose();

  // What the screens read.
  const std::vector<ChatMessage>& messages() const { return messages_; }
  const std::vector<ChatAgent>& agents() const { return agents_; }
  const std::optional<ChatContact>& contact() const { return contact_; }
  bool loaded() const { return loaded_; }
  bool hasMore() const { return hasMore_; }
  bool loadingOlder() const { return loadingOlder_; }
  bool agentTyping() const { return agentTyping_; }
  bool hasConnectionTrouble() const { return hasConnectionTrouble_; }
  bool visible() const { return visible_; }
  bool disposed() const { return disposed_; }
  int unreadCount() const;
  bool isConnectionUnstable() const;
  const QString& baseUrl() const { return setup_.baseUrl; }
  const QString& websiteToken() const { return setup_.websiteToken; }
  const QString& userKey() const { return setup_.userKey; }
  QString locale() const;
  const SupportCableSocket* cableSocket() const { return socket_.get(); }

  // What the cable socket reports.
  void handleCableEvent(const QString& event, const nlohmann::json& data);
  void onCableStateChanged(bool subscribed);

  // Server messages first, then local ones; each by creation time, then id.
  static void sortMessages(std::vector<ChatMessage>& messages);

 signals:
  void changed();

 private:
  SupportChatController(SupportChatSetup setup, ChatStorage storage);
  struct SocketDeleter {
    void operator()(SupportCableSocket* socket) const;
  };

  void load();
  QString nextEchoId();
  QCoro::Task<ChatContact> ensureContact();
  QCoro::Task<ChatContact> createContact();
  void connectSocket(const ChatContact& contact);
  void dropSocket();
  void schedulePoll();
  QCoro::Task<> refreshAfterSend();
  QCoro::Task<> validateContact();
  QCoro::Task<> refreshToken();
  QCoro::Task<> deliver(QString echoId);
  QCoro::Task<ChatMessage> deliverRequest(ChatMessage message);
  QCoro::Task<> postLastSeen();
  QCoro::Task<> postTyping(bool on);
  bool mergeMessage(const ChatMessage& message);
  bool mergeMessages(const std::vector<ChatMessage>& page);
  std::optional<std::int64_t> newestMessageId() const;
  std::optional<std::int64_t> oldestMessageId() const;
  bool hasServerMessage() const;
  ChatMessage* localMessage(const QString& echoId);
  void setLocalState(const QString& echoId, SupportSendState state);
  void resetSession();
  void saveSession();
  void scheduleCacheSave();
  void saveCache();
  void appendLocal(ChatMessage message);

  SupportChatSetup setup_;
  ChatStorage storage_;
  std::unique_ptr<SupportChatHttp> http_;
  std::unique_ptr<SupportCableSocket, SocketDeleter> socket_;
  std::vector<ChatMessage> messages_;
  std::vector<ChatAgent> agents_;
  std::optional<ChatContact> contact_;
  bool loaded_ = false;
  bool disposed_ = false;
  bool visible_ = false;
  bool refreshing_ = false;
  bool hasConnectionTrouble_ = false;
  bool hasMore_ = false;
  bool loadingOlder_ = false;
  bool agentTyping_ = false;
  bool typingSent_ = false;
  bool identified_ = false;
  // Counts session resets, so a call begun for a dropped contact ends without touching its
  // successor.
  int sessionGeneration_ = 0;
  std::int64_t lastSeen_ = 0;
  std::int64_t echoCounter_ = 0;
  runtime::Timer pollTimer_;
  runtime::Timer typingTimer_;
  runtime::Timer agentTypingTimer_;
  runtime::Timer seenTimer_;
  runtime::Timer cacheTimer_;
  std::shared_ptr<runtime::Event> refreshDone_;
  runtime::SingleFlight<ChatContact> contactCreation_;
};

}  // namespace nerovik::support
