/*
 * Keeps one support conversation in step with the chat service over HTTP, a live socket and a
 * local cache. Server messages from fetched pages, socket events and send replies meet in
 * mergeMessage, which matches them against the list so that one message does not show twice. The
 * contact is the session: without it there is no socket and no polling, and the first send creates
 * it. Network work runs in coroutines that hold a shared pointer to the controller, so it must be
 * made through create. After a wait they check disposed_, and identify also sessionGeneration_,
 * before touching state.
 */
#include "app/screens/support/support_chat_controller.h"

#include <QDebug>
#include <algorithm>

#include "app/runtime/clock.h"
#include "app/screens/support/chat_addresses.h"
#include "app/screens/support/jwt_expiry.h"
#include "app/screens/support/support_cable_socket.h"
#include "app/screens/support/support_chat_http.h"

namespace nerovik::support {
namespace {

constexpr std::int64_t kRenewWithinSeconds = 2'592'000;  // 30 days
constexpr size_t kCachedMessages = 200;
// A page with this many messages is taken to mean that older ones may follow: 20 sets hasMore_, 19
// clears it.
constexpr size_t kFullPage = 20;
constexpr runtime::Millis kOwnTypingIdle{3'000};
constexpr runtime::Millis kAgentTypingLimit{30'000};
constexpr runtime::Millis kSeenDelay{800};
constexpr runtime::Millis kCacheDelay{500};

// The chat's failures go to the debug console only, never to the app log.
void chatConsole(const QString& text) {
  qDebug().noquote() << text;
}

// Rethrowing is the way to reach the exception behind the pointer; anything not derived from
// std::exception gets a fixed text.
QString errorText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return QString::fromUtf8(error.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

std::int64_t nowSeconds() {
  return runtime::appClock().now().toSecsSinceEpoch();
}

}  // namespace

// Stopping comes first so that the socket cannot reconnect between now and its deletion.
void SupportChatController::SocketDeleter::operator()(SupportCableSocket* socket) const {
  // The socket may be the one whose callback is running.
  socket->stop();
  // Deletion waits for the event loop, so a callback such as the one for contact.merged can
  // replace the socket it was called from and still return into a live object.
  socket->deleteLater();
}

// Returns null when the website token is empty or the base address is not allowed, so callers must
// check the result. Loading waits until the shared pointer exists, because the coroutines it
// starts call shared_from_this, which throws inside the constructor.
std::shared_ptr<SupportChatController> SupportChatController::create(SupportChatSetup setup,
                                                                     ChatStorage storage) {
  if (setup.websiteToken.isEmpty() || !isAllowedChatBase(setup.baseUrl)) return nullptr;
  std::shared_ptr<SupportChatController> controller(
      new SupportChatController(std::move(setup), std::move(storage)));
  controller->load();
  return controller;
}

SupportChatController::SupportChatController(SupportChatSetup setup, ChatStorage storage)
    : setup_(std::move(setup)), storage_(std::move(storage)) {
  http_ = std::make_unique<SupportChatHttp>(
      setup_.baseUrl, setup_.websiteToken,
      setup_.english ? QStringLiteral("en") : QStringLiteral("zh_CN"), setup_.userAgent);
}

// The destructor may call dispose because nothing in it uses shared_from_this, which no longer
// works at this point.
SupportChatController::~SupportChatController() {
  if (!disposed_) dispose();
}

QString SupportChatController::locale() const {
  return http_->locale();
}

// Server messages come first, by time and then by id; messages without an id follow in the order
// of their creation. saveCache relies on this order to find the newest entries at the end. The
// stable sort leaves two local messages with equal times as they were added.
void SupportChatController::sortMessages(std::vector<ChatMessage>& messages) {
  std::stable_sort(messages.begin(), messages.end(),
                   [](const ChatMessage& a, const ChatMessage& b) {
                     if (a.id.has_value() != b.id.has_value()) return a.id.has_value();
                     if (a.createdAt != b.createdAt) return a.createdAt < b.createdAt;
                     return a.id.value_or(0) < b.id.value_or(0);
                   });
}

// Shows the cached conversation before any network work. The exception handler covers all three
// reads, so after a failure the chat goes on with whatever had been read by then.
void SupportChatController::load() {
  try {
    if (const auto stored = storage_.readSessionTakingOverGuest())
      contact_ = ChatContact::fromStored(*stored);
    if (const auto cache = storage_.readCache()) {
      for (auto& message : messagesFromCache(*cache, runtime::appClock().now()))
        messages_.push_back(std::move(message));
    }
    lastSeen_ = storage_.readSeen().value_or(0);
  } catch (const std::exception& error) {
    chatConsole(QStringLiteral("support: cache read failed: ") + QString::fromUtf8(error.what()));
  }
  sortMessages(messages_);
  if (disposed_) return;
  loaded_ = true;
  emit changed();
  if (!contact_) return;
  const auto expiry = jwtExpiry(contact_->authToken);
  // A token that expires this very second already counts as expired. The session is dropped here
  // without a request, and the next send creates a new contact.
  if (expiry && *expiry <= nowSeconds()) {
    resetSession();
    return;
  }
  connectSocket(*contact_);
  // A token with 29 days left is renewed, one with 31 days is left alone. A token without a
  // readable expiry is neither dropped nor renewed here.
  if (expiry && *expiry - nowSeconds() < kRenewWithinSeconds) refreshToken();
  refresh();
  identify(false);
}

// The clock gives milliseconds, so the counter tells apart two ids made within the same one: at
// 1,700,000,000,123 ms with the counter at 4 the id is nv-1700000000123000-4, and the next ends in
// 5.
QString SupportChatController::nextEchoId() {
  const qint64 micros = runtime::appClock().now().toMSecsSinceEpoch() * 1000;
  return QStringLiteral("nv-%1-%2").arg(micros).arg(echoCounter_++);
}

void SupportChatController::appendLocal(ChatMessage message) {
  message.state = SupportSendState::sending;
  message.createdAt = runtime::appClock().now();
  messages_.push_back(std::move(message));
}

// The message appears in the list as sending before any request is made, and deliver later finds
// it again by its echo id. Text that is empty after trimming is dropped.
QCoro::Task<> SupportChatController::sendText(QString text) {
  auto self = shared_from_this();
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty() || disposed_) co_return;
  ChatMessage message;
  message.echoId = nextEchoId();
  message.content = trimmed;
  // Copied before the message is moved into the list.
  const QString echoId = message.echoId;
  appendLocal(std::move(message));
  setTyping(false);
  emit changed();
  co_await deliver(echoId);
}

void SupportChatController::sendImage(const QByteArray& bytes, const QString& fileName,
                                      const QString& mimeType) {
  if (disposed_) return;
  ChatMessage message;
  message.echoId = nextEchoId();
  ChatAttachment attachment;
  attachment.fileType = QStringLiteral("image");
  attachment.localBytes = bytes;
  attachment.localFileName = fileName;
  attachment.localMimeType = mimeType;
  message.attachments.push_back(std::move(attachment));
  const QString echoId = message.echoId;
  appendLocal(std::move(message));
  emit changed();
  // Not awaited: the coroutine starts at once and keeps the controller alive through its own
  // shared pointer. Its outcome shows in the message's state.
  deliver(echoId);
}

void SupportChatController::retrySend(const QString& echoId) {
  ChatMessage* local = localMessage(echoId);
  if (local == nullptr) return;
  local->state = SupportSendState::sending;
  emit changed();
  deliver(echoId);
}

// Only entries without a server id can go, so a server message that carries the same echo id
// stays.
void SupportChatController::deleteFailed(const QString& echoId) {
  std::erase_if(messages_, [&](const ChatMessage& message) {
    return !message.id && message.echoId == echoId;
  });
  emit changed();
}

std::vector<ChatMessage> SupportChatController::unsentMessages() const {
  std::vector<ChatMessage> unsent;
  for (const auto& message : messages_)
    if (!message.id) unsent.push_back(message);
  return unsent;
}

// Takes over local messages from elsewhere, as returned by unsentMessages. Entries without an echo
// id, or with one already in the list, are skipped. Those still marked sending are sent from here;
// failed ones keep their state until retrySend.
void SupportChatController::adoptUnsent(const std::vector<ChatMessage>& unsent) {
  if (disposed_ || unsent.empty()) return;
  std::vector<QString> resend;
  for (const auto& message : unsent) {
    if (message.echoId.isEmpty() || localMessage(message.echoId) != nullptr) continue;
    messages_.push_back(message);
    if (message.state == SupportSendState::sending) resend.push_back(message.echoId);
  }
  sortMessages(messages_);
  emit changed();
  // Sending starts only after the list is complete and sorted, because deliver runs at once up to
  // its first wait and looks its message up in that list.
  for (const auto& echoId : resend)
    deliver(echoId);
}

// The pointer points into messages_, so it is valid only until the list grows, shrinks or is
// sorted. Do not keep it across a co_await.
ChatMessage* SupportChatController::localMessage(const QString& echoId) {
  for (auto& message : messages_)
    if (!message.id && message.echoId == echoId) return &message;
  return nullptr;
}

void SupportChatController::setLocalState(const QString& echoId, SupportSendState state) {
  if (ChatMessage* local = localMessage(echoId)) local->state = state;
}

QCoro::Task<ChatContact> SupportChatController::ensureContact() {
  auto self = shared_from_this();
  if (contact_) co_return *contact_;
  co_return co_await contactCreation_.run([this] { return createContact(); });
}

// The old token is cleared first so that the request goes out without it and yields a new contact.
// The profile is then sent with force, because a stored fingerprint says nothing about a contact
// that was just created.
QCoro::Task<ChatContact> SupportChatController::createContact() {
  auto self = shared_from_this();
  http_->setAuthToken(std::nullopt);
  ChatContact contact = co_await http_->fetchConfig();
  contact_ = contact;
  saveSession();
  if (!disposed_) connectSocket(contact);
  identify(true);
  co_return contact;
}

void SupportChatController::dropSocket() {
  socket_.reset();
}

// Replaces the live connection and the HTTP token together, so both act for the same contact.
// Without a pubsub token there is no socket, and the poll alone brings new messages.
void SupportChatController::connectSocket(const ChatContact& contact) {
  http_->setAuthToken(contact.authToken);
  dropSocket();
  if (!contact.pubsubToken.isEmpty()) {
    socket_.reset(new SupportCableSocket(
        setup_.baseUrl, contact.pubsubToken,
        [this](const QString& event, const nlohmann::json& data) { handleCableEvent(event, data); },
        [this](bool subscribed) { onCableStateChanged(subscribed); }));
    socket_->start();
  }
  schedulePoll();
}

// Must run again whenever the contact, the subscription or the visibility changes, since the
// interval is fixed when the timer starts.
void SupportChatController::schedulePoll() {
  pollTimer_.stop();
  if (disposed_ || !contact_) return;
  const bool subscribed = socket_ && socket_->subscribed();
  // A live subscription makes polling a mere backup: 30 s when visible and 300 s when hidden.
  // Without one, polling carries the chat at 5 s and 60 s.
  const int seconds = subscribed ? (visible_ ? 30 : 300) : (visible_ ? 5 : 60);
  pollTimer_.startRepeating(runtime::Millis(seconds * 1000), [this] { refresh(); });
}

// Fetches what came after the newest known message; with no server message known it fetches the
// first page. Only one refresh runs at a time, and a second call returns at once.
QCoro::Task<> SupportChatController::refresh() {
  auto self = shared_from_this();
  if (disposed_ || !contact_ || refreshing_) co_return;
  refreshing_ = true;
  auto done = std::make_shared<runtime::Event>();
  refreshDone_ = done;
  const auto after = newestMessageId();
  std::exception_ptr failure;
  int failedStatus = 0;
  try {
    ChatMessagePage page = co_await http_->fetchMessages(std::nullopt, after);
    if (!disposed_) {
      // Only a page fetched without a starting id tells whether older messages exist. One that
      // starts after a known id says nothing about them, so hasMore_ stays.
      if (!after) hasMore_ = page.messages.size() >= kFullPage;
      const bool listChanged = mergeMessages(page.messages);
      if (page.contactLastSeenAt && *page.contactLastSeenAt > lastSeen_)
        lastSeen_ = *page.contactLastSeenAt;
      hasConnectionTrouble_ = false;
      if (listChanged) {
        scheduleCacheSave();
        if (visible_) markSeen();
      }
      emit changed();
    }
  } catch (const SupportChatError& error) {
    failure = std::current_exception();
    failedStatus = error.status();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // These two may mean that the contact is gone, so the service is asked before the session is
    // dropped. Other failures only mark the connection as troubled.
    if (failedStatus == 401 || failedStatus == 404) validateContact();
    if (!hasConnectionTrouble_ && !disposed_) {
      hasConnectionTrouble_ = true;
      emit changed();
    }
  }
  // The flag is cleared before the event is set: a waiter in refreshAfterSend starts its own
  // refresh on waking, which would return at once if the flag were still up.
  refreshing_ = false;
  done->set();
}

// A refresh already under way may have been answered before the message was stored, so this waits
// for it to end and then starts a fresh one. The event is held by a copy of the shared pointer,
// because a later refresh replaces refreshDone_.
QCoro::Task<> SupportChatController::refreshAfterSend() {
  auto self = shared_from_this();
  if (refreshing_ && refreshDone_) {
    auto done = refreshDone_;
    co_await done->wait();
  }
  co_await refresh();
}

// Only a clear answer that the contact is unknown resets the session. A failed request proves
// nothing, so the session is kept.
QCoro::Task<> SupportChatController::validateContact() {
  auto self = shared_from_this();
  try {
    const bool known = co_await http_->checkContact();
    if (!known && !disposed_) resetSession();
  } catch (...) {
  }
}

// Tries the server id first, then the echo id of a local message, then the text, and appends if
// none matches. Returns false only for messages that are never listed, that is private ones and
// those of type 2. The caller must sort afterwards.
bool SupportChatController::mergeMessage(const ChatMessage& message) {
  if (message.isPrivate || message.messageType == 2) return false;
  if (message.id) {
    for (auto& existing : messages_) {
      if (existing.id == message.id) {
        existing = message;
        return true;
      }
    }
  }
  if (!message.echoId.isEmpty()) {
    if (ChatMessage* local = localMessage(message.echoId)) {
      *local = message;
      return true;
    }
  }
  // Covers the text that deliver used to open a conversation: that request carries no echo id, so
  // the server's copy can only be recognised by its content. Only the first match is replaced, so
  // two equal texts pair up one by one.
  if (message.id && message.messageType == 0) {
    for (auto& existing : messages_) {
      if (!existing.id && existing.state == SupportSendState::sent &&
          existing.attachments.empty() && existing.content == message.content) {
        existing = message;
        return true;
      }
    }
  }
  messages_.push_back(message);
  return true;
}

bool SupportChatController::mergeMessages(const std::vector<ChatMessage>& page) {
  bool anyChanged = false;
  // The merge stands left of the or, so it runs for each message even after one has already
  // changed the list.
  for (const auto& message : page)
    anyChanged = mergeMessage(message) || anyChanged;
  if (anyChanged) sortMessages(messages_);
  return anyChanged;
}

std::optional<std::int64_t> SupportChatController::newestMessageId() const {
  std::optional<std::int64_t> newest;
  for (const auto& message : messages_)
    if (message.id && (!newest || *message.id > *newest)) newest = message.id;
  return newest;
}

std::optional<std::int64_t> SupportChatController::oldestMessageId() const {
  std::optional<std::int64_t> oldest;
  for (const auto& message : messages_)
    if (message.id && (!oldest || *message.id < *oldest)) oldest = message.id;
  return oldest;
}

bool SupportChatController::hasServerMessage() const {
  return std::any_of(messages_.begin(), messages_.end(),
                     [](const ChatMessage& message) { return message.id.has_value(); });
}

// Takes the message by value, so the picture's bytes stay valid while the request is under way,
// whatever happens to the list.
QCoro::Task<ChatMessage> SupportChatController::deliverRequest(ChatMessage message) {
  auto self = shared_from_this();
  if (!message.attachments.empty() && message.attachments.front().localBytes) {
    const ChatAttachment& picture = message.attachments.front();
    co_return co_await http_->sendAttachment(
        *picture.localBytes,
        picture.localFileName.isEmpty() ? QStringLiteral("image.png") : picture.localFileName,
        picture.localMimeType.isEmpty() ? QStringLiteral("image/png") : picture.localMimeType,
        message.echoId);
  }
  co_return co_await http_->sendTextMessage(message.content, message.echoId);
}

// Sends one local message and settles its state. If the service answers 403, a conversation is
// opened first: for text the opening request already carries the message, for a picture it carries
// a placeholder and the picture is then sent again.
QCoro::Task<> SupportChatController::deliver(QString echoId) {
  auto self = shared_from_this();
  const ChatMessage* found = localMessage(echoId);
  if (found == nullptr) co_return;
  // A copy, because the list may change during the waits below and leave the pointer dangling.
  const ChatMessage message = *found;
  std::optional<ChatMessage> delivered;
  std::exception_ptr failure;
  bool noConversation = false;
  try {
    co_await ensureContact();
    delivered = co_await deliverRequest(message);
  } catch (const SupportChatError& error) {
    if (error.status() == 403)
      noConversation = true;
    else
      failure = std::current_exception();
  } catch (...) {
    failure = std::current_exception();
  }
  if (noConversation) {
    if (disposed_) co_return;
    const ChatIdentity identity = setup_.identity ? setup_.identity() : ChatIdentity{};
    try {
      if (message.attachments.empty()) {
        co_await http_->createConversation(message.content, identity.email, identity.name);
        if (disposed_) co_return;
        // The server's copy replaces it at the next refresh (same text, own side).
        setLocalState(echoId, SupportSendState::sent);
        emit changed();
        co_await refreshAfterSend();
        co_return;
      }
      co_await http_->createConversation(
          setup_.english ? QStringLiteral("[Picture]") : QStringLiteral("[图片]"), identity.email,
          identity.name);
      delivered = co_await deliverRequest(message);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure || !delivered) {
    chatConsole(QStringLiteral("support: send failed: ") + errorText(failure));
    if (disposed_) co_return;
    setLocalState(echoId, SupportSendState::failed);
    emit changed();
    co_return;
  }
  if (disposed_) co_return;
  // The socket or a refresh may have brought the server's copy already. Removing the local entry
  // first and then merging by id leaves one entry in either case.
  std::erase_if(messages_, [&](const ChatMessage& existing) {
    return !existing.id && existing.echoId == echoId;
  });
  mergeMessage(*delivered);
  sortMessages(messages_);
  scheduleCacheSave();
  markSeen();
  emit changed();
}

// Tells the service who the user is, unless the stored fingerprint shows that this was already
// done. Force skips both checks and is used for a new contact.
QCoro::Task<> SupportChatController::identify(bool force) {
  auto self = shared_from_this();
  if (!contact_ || disposed_ || (identified_ && !force)) co_return;
  // resetSession raises this number, so an answer that arrives after a reset is recognised as
  // belonging to the old session and cannot bring it back.
  const int generation = sessionGeneration_;
  const auto dropped = [this, generation] { return disposed_ || sessionGeneration_ != generation; };
  try {
    const ChatIdentity identity = setup_.identity ? setup_.identity() : ChatIdentity{};
    const std::string fingerprint = identity.fingerprint();
    if (!force && storage_.readProfile() == fingerprint) {
      identified_ = true;
      co_return;
    }
    if (!setup_.userKey.isEmpty() && !identity.identifier.isEmpty()) {
      const auto token =
          co_await http_->setUser(identity.email, identity.identifier, identity.name);
      if (token && !dropped()) {
        // The token from setUser has to be in place before the next request, which fetches the
        // contact that belongs to it.
        http_->setAuthToken(*token);
        ChatContact contact = co_await http_->fetchConfig();
        if (dropped()) co_return;
        contact_ = contact;
        saveSession();
        connectSocket(contact);
      }
    }
    if (!identity.customAttributes.empty())
      co_await http_->updateCustomAttributes(identity.customAttributes);
    if (dropped()) co_return;
    identified_ = true;
    // Written only after the requests went through, so a failed attempt is repeated at the next
    // call.
    storage_.writeProfile(fingerprint);
  } catch (const std::exception& error) {
    chatConsole(QStringLiteral("support: identify failed: ") + QString::fromUtf8(error.what()));
  }
}

QCoro::Task<> SupportChatController::refreshToken() {
  auto self = shared_from_this();
  if (!contact_) co_return;
  const ChatContact before = *contact_;
  try {
    const ChatContact fresh = co_await http_->fetchConfig();
    // The session may have been reset or replaced during the request; then the answer belongs to a
    // contact no longer in use.
    if (disposed_ || !contact_ || contact_->authToken != before.authToken) co_return;
    // If both ids are known and differ, the service answered with another contact, and taking its
    // token would switch the user to that one.
    if (before.contactId && fresh.contactId && *before.contactId != *fresh.contactId) co_return;
    ChatContact renewed = before;
    renewed.authToken = fresh.authToken;
    if (!fresh.pubsubToken.isEmpty()) renewed.pubsubToken = fresh.pubsubToken;
    contact_ = renewed;
    http_->setAuthToken(renewed.authToken);
    saveSession();
  } catch (...) {
  }
}

// Forgets the contact but keeps the messages on screen. Polling stops until connectSocket runs for
// a new contact.
void SupportChatController::resetSession() {
  ++sessionGeneration_;
  dropSocket();
  pollTimer_.stop();
  contact_.reset();
  http_->setAuthToken(std::nullopt);
  identified_ = false;
  saveSession();
  try {
    storage_.removeProfile();
  } catch (...) {
  }
  emit changed();
}

void SupportChatController::saveSession() {
  try {
    storage_.writeSession(contact_ ? std::optional<std::string>(contact_->toStored())
                                   : std::nullopt);
  } catch (...) {
  }
}

// The seen time comes from the messages' own times, not from the local clock, and can only move
// forward.
void SupportChatController::markSeen() {
  if (!contact_) return;
  for (const auto& message : messages_)
    if (message.id)
      lastSeen_ = std::max<std::int64_t>(lastSeen_, message.createdAt.toSecsSinceEpoch());
  scheduleCacheSave();
  seenTimer_.start(kSeenDelay, [this] {
    if (!disposed_ && hasServerMessage()) postLastSeen();
  });
}

QCoro::Task<> SupportChatController::postLastSeen() {
  auto self = shared_from_this();
  try {
    co_await http_->updateLastSeen();
  } catch (...) {
  }
}

QCoro::Task<> SupportChatController::postTyping(bool on) {
  auto self = shared_from_this();
  try {
    co_await http_->toggleTyping(on);
  } catch (...) {
  }
}

void SupportChatController::scheduleCacheSave() {
  cacheTimer_.start(kCacheDelay, [this] { saveCache(); });
}

void SupportChatController::saveCache() {
  try {
    nlohmann::json list = nlohmann::json::array();
    std::vector<const ChatMessage*> server;
    // Unsent messages are left out of the cache. With 250 server messages the first 50 are skipped
    // and the newest 200 written.
    for (const auto& message : messages_)
      if (message.id) server.push_back(&message);
    const size_t skip = server.size() > kCachedMessages ? server.size() - kCachedMessages : 0;
    for (size_t i = skip; i < server.size(); ++i)
      list.push_back(server[i]->toJson());
    storage_.writeCache(list.dump());
    if (storage_.readSeen() != lastSeen_) storage_.writeSeen(lastSeen_);
  } catch (...) {
  }
}

QCoro::Task<> SupportChatController::loadOlder() {
  auto self = shared_from_this();
  const auto oldest = oldestMessageId();
  if (!contact_ || !oldest || loadingOlder_) co_return;
  // Set before the request so that repeated calls, for instance while scrolling, do not fetch the
  // same page twice.
  loadingOlder_ = true;
  emit changed();
  try {
    ChatMessagePage page = co_await http_->fetchMessages(oldest, std::nullopt);
    if (!disposed_) {
      hasMore_ = page.messages.size() >= kFullPage;
      if (mergeMessages(page.messages)) scheduleCacheSave();
    }
  } catch (...) {
  }
  loadingOlder_ = false;
  emit changed();
}

QCoro::Task<> SupportChatController::loadAgents() {
  auto self = shared_from_this();
  try {
    std::vector<ChatAgent> agents = co_await http_->fetchAgents();
    if (!disposed_) {
      agents_ = std::move(agents);
      emit changed();
    }
  } catch (...) {
  }
}

// Opening the chat refreshes, marks as seen and identifies at once instead of waiting for the next
// poll. A call that does not change the visibility does nothing.
void SupportChatController::onOnlineChanged(bool visible) {
  if (disposed_ || visible == visible_) return;
  visible_ = visible;
  if (visible) {
    if (contact_) {
      refresh();
      markSeen();
      identify(false);
    }
    if (agents_.empty()) loadAgents();
  } else {
    setTyping(false);
  }
  schedulePoll();
  emit changed();
}

// The service hears only about changes: the first true posts on, further ones just start the 3 s
// idle timer, and when it runs out off is posted. Nothing is sent before there is a contact and a
// server message.
void SupportChatController::setTyping(bool typing) {
  if (!contact_ || !hasServerMessage()) return;
  if (typing) {
    typingTimer_.start(kOwnTypingIdle, [this] { setTyping(false); });
    if (!typingSent_) {
      typingSent_ = true;
      postTyping(true);
    }
  } else {
    typingTimer_.stop();
    if (typingSent_) {
      typingSent_ = false;
      postTyping(false);
    }
  }
}

int SupportChatController::unreadCount() const {
  if (visible_) return 0;
  return static_cast<int>(std::count_if(messages_.begin(), messages_.end(), [&](const auto& m) {
    // A message from the very second of lastSeen_ counts as read: with lastSeen_ at 100, one at
    // 100 is read and one at 101 is unread.
    return m.id && (m.messageType == 1 || m.messageType == 3) &&
           m.createdAt.toSecsSinceEpoch() > lastSeen_;
  }));
}

// A failed refresh alone is not reported while the socket is subscribed, since events still arrive
// that way.
bool SupportChatController::isConnectionUnstable() const {
  return hasConnectionTrouble_ && !(socket_ && socket_->subscribed());
}

void SupportChatController::handleCableEvent(const QString& event, const nlohmann::json& data) {
  if (disposed_) return;
  if (event == QLatin1String("message.created") || event == QLatin1String("message.updated")) {
    const ChatMessage message = ChatMessage::fromJson(data, runtime::appClock().now());
    // mergeMessage would refuse these too, but returning here also keeps them from clearing the
    // typing sign or emitting changed.
    if (message.isPrivate || message.messageType == 2) return;
    if (mergeMessage(message)) {
      sortMessages(messages_);
      scheduleCacheSave();
    }
    if (message.messageType == 1 || message.messageType == 3) {
      agentTyping_ = false;
      agentTypingTimer_.stop();
      if (visible_) markSeen();
    }
    emit changed();
  } else if (event == QLatin1String("conversation.typing_on")) {
    const auto* isPrivate = chatMember(data, "is_private");
    if (isPrivate != nullptr && isPrivate->is_boolean() && isPrivate->get<bool>()) return;
    agentTyping_ = true;
    // Clears the sign after 30 s in case the matching typing_off never arrives.
    agentTypingTimer_.start(kAgentTypingLimit, [this] {
      agentTyping_ = false;
      emit changed();
    });
    emit changed();
  } else if (event == QLatin1String("conversation.typing_off")) {
    agentTypingTimer_.stop();
    agentTyping_ = false;
    emit changed();
  } else if (event == QLatin1String("contact.merged")) {
    const auto* token = chatMember(data, "pubsub_token");
    if (token == nullptr || !token->is_string() || !contact_) return;
    const QString pubsub = QString::fromStdString(token->get<std::string>());
    // An unchanged token would only cause a needless reconnect.
    if (pubsub.isEmpty() || pubsub == contact_->pubsubToken) return;
    contact_->pubsubToken = pubsub;
    saveSession();
    connectSocket(*contact_);
  }
}

void SupportChatController::onCableStateChanged(bool subscribed) {
  if (disposed_) return;
  // Events sent while the socket was down are not replayed here, so a new subscription fetches
  // what was missed.
  if (subscribed) refresh();
  schedulePoll();
  emit changed();
}

void SupportChatController::dispose() {
  if (disposed_) return;
  // Set before anything is torn down, so a callback fired by dropping the socket returns early
  // instead of starting a refresh or a poll.
  disposed_ = true;
  pollTimer_.stop();
  typingTimer_.stop();
  agentTypingTimer_.stop();
  seenTimer_.stop();
  dropSocket();
  // An active timer means that a change has not been written yet, so it is saved now rather than
  // lost.
  if (cacheTimer_.isActive()) {
    cacheTimer_.stop();
    saveCache();
  }
  http_->close();
  disconnect();
}

}  // namespace nerovik::support
