/*
 * Turns the state of one SupportChatController, or of none, into the properties, texts and row
 * maps that QML draws, and passes the page's actions back to it. When the controller reports a
 * change, the rows are rebuilt into rowsModel_ and the signal is sent on. A picked or pasted
 * picture waits in pendingImage_, with a lease that gives it an address to draw from, until send
 * moves it out to sendComposed. Where a child process fetches the picture, a worker waits for it
 * and the coroutine checks that the model still exists before touching it.
 */
#include "app/screens/support/support_chat_page_model.h"

#include <QPointer>
#include <atomic>

#include "app/runtime/clock.h"
#include "app/runtime/worker.h"
#include "app/screens/support/chat_composer.h"
#include "app/screens/support/chat_list_items.h"
#include "app/screens/support/support_chat_controller.h"

namespace nerovik::support {

namespace {

// On Windows the picture dialog and the clipboard reader are PowerShell processes, run off the
// interface thread; on Linux the toolkit's dialog and clipboard serve on the interface thread.
#ifdef Q_OS_WIN
constexpr bool kPicturesFromChildProcess = true;
#else
constexpr bool kPicturesFromChildProcess = false;
#endif

}  // namespace

// Without a controller nothing is connected and the row list is empty, but the texts still work,
// so the page can show its error view.
SupportChatPageModel::SupportChatPageModel(std::shared_ptr<SupportChatController> controller,
                                           bool english,
                                           platform::picturesource::PictureSource* pictures,
                                           QObject* parent)
    : QObject(parent), controller_(std::move(controller)), english_(english), pictures_(pictures) {
  if (controller_)
    connection_ = connect(controller_.get(), &SupportChatController::changed, this,
                          &SupportChatPageModel::onControllerChanged);
  rowsModel_.update(buildRows());
}

void SupportChatPageModel::onControllerChanged() {
  // The rows go first, so whoever handles changed already reads the new ones.
  rowsModel_.update(buildRows());
  emit changed();
}

void SupportChatPageModel::setEnglish(bool english) {
  if (english_ == english) return;
  english_ = english;
  rowsModel_.update(buildRows());
  emit changed();
}

// The controller is shared and may outlive this object. Cutting the connection in the body, before
// the members are destroyed, keeps a late changed signal from reaching a half-destroyed model.
// Without a controller the connection is empty and this does nothing.
SupportChatPageModel::~SupportChatPageModel() {
  disconnect(connection_);
}

QString SupportChatPageModel::pick(const char* chinese, const char* english) const {
  return english_ ? QString::fromUtf8(english) : QString::fromUtf8(chinese);
}

QString SupportChatPageModel::state() const {
  if (!controller_) return QStringLiteral("noController");
  return controller_->loaded() ? QStringLiteral("ready") : QStringLiteral("loading");
}

// Walks the list items backwards to get the newest first, and gives each row a key that stays the
// same between rebuilds. It is not const because it also replaces sendingPictures_.
QVariantList SupportChatPageModel::buildRows() {
  QVariantList rows;
  if (!controller_) return rows;
  // Collects the leases still needed in this pass. Those left behind in sendingPictures_ are
  // released when the map is replaced at the end, for example once the server's copy, without
  // local bytes, has taken a message's place.
  std::map<QString, shell::LocalPictures::Lease> stillSending;
  const auto& messages = controller_->messages();
  const auto items = chatListItems(messages, controller_->hasMore() && controller_->contact());
  // Read once, so that all separators of one pass are judged against the same local day.
  const QDate today = runtime::appClock().now().toLocalTime().date();
  rows.reserve(static_cast<qsizetype>(items.size()));
  for (auto item = items.rbegin(); item != items.rend(); ++item) {
    QVariantMap row;
    switch (item->kind) {
      case ChatListItem::Kind::agentsCard:
        row[QStringLiteral("kind")] = QStringLiteral("agents");
        row[QStringLiteral("key")] = QStringLiteral("agents");
        break;
      case ChatListItem::Kind::earlierButton:
        row[QStringLiteral("kind")] = QStringLiteral("earlier");
        row[QStringLiteral("key")] = QStringLiteral("earlier");
        break;
      case ChatListItem::Kind::daySeparator:
        row[QStringLiteral("kind")] = QStringLiteral("day");
        // The key is built from the date and not from the label, so switching the language changes
        // the label and leaves the row's identity alone.
        row[QStringLiteral("key")] = QStringLiteral("day ") + item->day.toString(Qt::ISODate);
        row[QStringLiteral("label")] = daySeparatorLabel(item->day, today, english_);
        break;
      case ChatListItem::Kind::message: {
        const ChatMessage& message = *item->message;
        const bool mine = message.messageType == 0;
        row[QStringLiteral("kind")] = QStringLiteral("message");
        // A local message keeps its echo id until the server's copy takes its place.
        row[QStringLiteral("key")] = message.id
                                         ? QStringLiteral("id ") + QString::number(*message.id)
                                         : QStringLiteral("echo ") + message.echoId;
        row[QStringLiteral("mine")] = mine;
        row[QStringLiteral("showHeader")] = item->showHeader;
        row[QStringLiteral("sender")] = message.senderName;
        row[QStringLiteral("avatar")] = message.senderAvatarUrl;
        // The bubble renders it through the rich-text sanitizer (`LinkifiedText`).
        row[QStringLiteral("text")] = message.content.trimmed();
        row[QStringLiteral("time")] = messageTimeText(message.createdAt);
        row[QStringLiteral("failed")] = message.state == SupportSendState::failed;
        row[QStringLiteral("sending")] = message.state == SupportSendState::sending;
        row[QStringLiteral("echoId")] = message.echoId;
        row[QStringLiteral("browserOnly")] = isBrowserOnlyContent(message.contentType);
        QVariantList attachments;
        for (const auto& attachment : message.attachments) {
          const bool picture = attachment.fileType == QLatin1String("image");
          QString label = pick("附件", "Attachment");
          if (!attachment.extension.isEmpty())
            label += QStringLiteral(" · ") + attachment.extension.toUpper();
          // A picture being sent is drawn from its bytes; the server's from its addresses,
          // which the interface fetches only through the guarded picture provider.
          QString local;
          if (attachment.localBytes) {
            // Takes over the lease of the previous pass if there is one, so a rebuild during the
            // upload does not hold the same bytes again.
            auto held = sendingPictures_.extract(message.echoId);
            auto lease = held ? std::move(held.mapped())
                              : shell::LocalPictures::hold(*attachment.localBytes);
            local = lease.source();
            stillSending.emplace(message.echoId, std::move(lease));
          }
          // The two addresses stand in for each other: with only dataUrl set, both thumb and full
          // use it. The link has no such fallback and stays empty without dataUrl.
          attachments.append(QVariantMap{
              {QStringLiteral("picture"), picture},
              {QStringLiteral("label"), label},
              {QStringLiteral("local"), local},
              {QStringLiteral("thumb"),
               attachment.thumbUrl.isEmpty() ? attachment.dataUrl : attachment.thumbUrl},
              {QStringLiteral("full"),
               attachment.dataUrl.isEmpty() ? attachment.thumbUrl : attachment.dataUrl},
              {QStringLiteral("link"), attachment.dataUrl},
          });
        }
        row[QStringLiteral("attachments")] = attachments;
        break;
      }
    }
    rows.append(row);
  }
  sendingPictures_ = std::move(stillSending);
  return rows;
}

bool SupportChatPageModel::unstable() const {
  return controller_ && controller_->isConnectionUnstable();
}

bool SupportChatPageModel::agentTyping() const {
  return controller_ && controller_->agentTyping();
}

bool SupportChatPageModel::agentsOnline() const {
  if (!controller_) return false;
  for (const auto& agent : controller_->agents())
    if (agent.availabilityStatus == QLatin1String("online")) return true;
  return false;
}

// Limited to three, as agentAvatars is, so the count matches the length of that list. The minimum
// is taken before the narrowing to int.
int SupportChatPageModel::agentAvatarCount() const {
  return controller_ ? static_cast<int>(std::min<size_t>(controller_->agents().size(), 3)) : 0;
}

QStringList SupportChatPageModel::agentAvatars() const {
  QStringList avatars;
  if (controller_) {
    for (const auto& agent : controller_->agents()) {
      if (avatars.size() == 3) break;
      avatars.append(agent.avatarUrl);
    }
  }
  return avatars;
}

QString SupportChatPageModel::agentsTitle() const {
  QStringList names;
  if (controller_) {
    for (const auto& agent : controller_->agents()) {
      if (names.size() == 3) break;
      names.append(agent.name);
    }
  }
  // The fallback depends on the list of agents being empty. Four agents A, B, C and D give
  // "A、B、C", with the same separator in both languages.
  return names.isEmpty() ? pick("在线客服", "Live support") : names.join(QStringLiteral("、"));
}

int SupportChatPageModel::badgeCount() const {
  if (open_ || !controller_) return 0;
  return std::min(controller_->unreadCount(), 99);
}

// Built anew on each read, because the language and cardOnline, which follows the agents' status,
// can change between two changed signals.
QVariantMap SupportChatPageModel::texts() const {
  return {
      {QStringLiteral("title"), pick("在线客服", "Live support")},
      {QStringLiteral("online"),
       english_ ? QStringLiteral("Agents online") : QStringLiteral("客服在线")},
      {QStringLiteral("hint"), pick("有问题直接发消息，客服会尽快回复",
                                    "Send a message; support replies as soon as they can")},
      {QStringLiteral("openInBrowser"), pick("用浏览器打开", "Open in browser")},
      {QStringLiteral("collapse"), pick("收起", "Collapse")},
      {QStringLiteral("noControllerTitle"),
       pick("客服窗口没有打开", "The support window did not open")},
      {QStringLiteral("noControllerMessage"),
       pick("可能是网络不稳定。可以重试，或者用浏览器打开客服页面。",
            "The network may be unstable. Retry, or open the support page in your browser.")},
      {QStringLiteral("cardOnline"),
       agentsOnline()
           ? pick("客服在线，通常几分钟内回复", "Online, usually replies in minutes")
           : pick("客服暂时不在，留言后会尽快回复", "Away now, will reply as soon as possible")},
      {QStringLiteral("cardNote"),
       pick("直接留言，客服的回复会保留在这里", "Leave a message; replies stay here")},
      {QStringLiteral("earlier"), pick("查看更早的消息", "Earlier messages")},
      {QStringLiteral("typing"), pick("客服正在输入…", "Agent is typing…")},
      {QStringLiteral("unstable"),
       pick("网络不太稳定，消息可能会晚一点到", "Connection is unstable; messages may be delayed")},
      {QStringLiteral("retry"), pick("重试", "Retry")},
      {QStringLiteral("delete"), pick("删除", "Delete")},
      {QStringLiteral("notSent"), pick("发送失败", "Not sent")},
      {QStringLiteral("answerInBrowser"), pick("在浏览器中查看并回复", "Answer it in the browser")},
      {QStringLiteral("inputHint"),
       pick("输入消息，Enter 发送，Shift+Enter 换行", "Type a message · Enter to send")},
      {QStringLiteral("send"), pick("发送", "Send")},
      {QStringLiteral("sendPicture"), pick("发送图片", "Send a picture")},
      {QStringLiteral("support"), pick("客服", "Support")},
      {QStringLiteral("close"), pick("关闭", "Close")},
      {QStringLiteral("pendingHint"), pick("图片会和文字一起发出；点图片可以查看。",
                                           "Sent with your text; click the picture to view it.")},
      {QStringLiteral("tooLarge"), imageTooLargeText(english_)},
  };
}

void SupportChatPageModel::setOpen(bool open) {
  if (open_ == open) return;
  // Set before the controller is told, so a changed signal raised during that call already shows
  // the new state and badge.
  open_ = open;
  if (controller_) controller_->onOnlineChanged(open);
  emit changed();
}

void SupportChatPageModel::send(const QString& text) {
  if (!controller_ || (text.trimmed().isEmpty() && !pendingImage_)) return;
  // The picture is moved out before sending, so a changed signal raised by sendComposed finds
  // nothing pending. The exchange empties only pendingImage_; the call after it also drops the
  // lease and tells the page.
  std::optional<PickedImage> picture = std::exchange(pendingImage_, std::nullopt);
  setPendingImage(std::nullopt);
  sendComposed(controller_, text, std::move(picture));
  emit changed();
}

// Cannot change during the object's life, since pictures_ is set once in the constructor; the
// CONSTANT property relies on that.
bool SupportChatPageModel::systemPicker() const {
  return kPicturesFromChildProcess && pictures_ != nullptr;
}

void SupportChatPageModel::pickImage() {
  if (picking_ || pictures_ == nullptr || !systemPicker()) return;
  picking_ = true;
  emit changed();
  // The lambda captures nothing and takes its values as parameters: parameters are copied into the
  // coroutine's frame, while captures would die with the temporary lambda at the first suspension.
  // The picture source is a plain pointer and must outlive the job.
  [](QPointer<SupportChatPageModel> self,
     platform::picturesource::PictureSource* pictures) -> QCoro::Task<> {
    // The dialog is a process of its own: the interface waits for it without blocking.
    std::optional<std::string> path;
    // An exception leaves path empty and so counts as a cancelled dialog; picking_ is still reset
    // below.
    try {
      auto pick = [pictures] { return pictures->PickImagePath(); };
      path = co_await runtime::runOnWorker(QStringLiteral("pick picture"), std::move(pick));
    } catch (...) {
    }
    if (!self) co_return;
    self->picking_ = false;
    if (path) self->usePickedFile(QUrl::fromLocalFile(QString::fromStdString(*path)));
    // Needed even when no picture was taken, because picking_ has changed.
    emit self->changed();
  }(this, pictures_);
}

void SupportChatPageModel::usePickedFile(const QUrl& file) {
  if (!file.isLocalFile()) return;
  auto picture = loadImageFile(file.toLocalFile(), [this] { emit imageTooLarge(); });
  // A file that could not be loaded leaves an earlier pending picture in place.
  if (!picture) return;
  setPendingImage(std::move(picture));
}

void SupportChatPageModel::pasteImage() {
  if (pictures_ == nullptr) return;
  const std::optional<QString> text = clipboardPasteText();
  if (text && !text->isEmpty()) return;  // the input pastes the text
  if (kPicturesFromChildProcess) {
    // The reader is a child process: the interface waits for it without blocking.
    [](QPointer<SupportChatPageModel> self,
       platform::picturesource::PictureSource* pictures) -> QCoro::Task<> {
      // Shared by the worker's callback and this coroutine. The callback only sets the flag; the
      // signal is emitted further down, after the check that the model still exists.
      auto tooLarge = std::make_shared<std::atomic<bool>>(false);
      std::optional<PickedImage> picture;
      try {
        auto paste = [pictures, tooLarge] {
          return pasteClipboardImage(*pictures, std::nullopt, [tooLarge] { *tooLarge = true; });
        };
        picture = co_await runtime::runOnWorker(QStringLiteral("paste picture"), std::move(paste));
      } catch (...) {
      }
      if (!self) co_return;
      if (*tooLarge) emit self->imageTooLarge();
      if (!picture) co_return;
      self->setPendingImage(std::move(picture));
    }(this, pictures_);
    return;
  }
  // The desktop clipboard belongs to the interface thread.
  auto picture = pasteClipboardImage(*pictures_, text, [this] { emit imageTooLarge(); });
  if (!picture) return;
  setPendingImage(std::move(picture));
}

void SupportChatPageModel::clearPendingImage() {
  setPendingImage(std::nullopt);
}

void SupportChatPageModel::setPendingImage(std::optional<PickedImage> picture) {
  pendingImage_ = std::move(picture);
  // Reads from pendingImage_, since picture has been moved from. Assigning the new lease releases
  // the old one, and changed comes last so that hasPendingImage and pendingImageSource agree.
  pendingLease_ = pendingImage_ ? shell::LocalPictures::hold(pendingImage_->bytes)
                                : shell::LocalPictures::Lease();
  emit changed();
}

void SupportChatPageModel::typing() {
  if (controller_) controller_->setTyping(true);
}

// The echo id is the one buildRows put into the row under "echoId".
void SupportChatPageModel::retry(const QString& echoId) {
  if (controller_) controller_->retrySend(echoId);
}

void SupportChatPageModel::remove(const QString& echoId) {
  if (controller_) controller_->deleteFailed(echoId);
}

void SupportChatPageModel::loadOlder() {
  if (controller_) controller_->loadOlder();
}

void SupportChatPageModel::refresh() {
  if (controller_) controller_->refresh();
}

}  // namespace nerovik::support
