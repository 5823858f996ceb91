/*
 * Sends a composed message through the controller, in a coroutine whose by-value parameters keep
 * controller, text and picture alive while the text send is awaited.
 */
#include "app/screens/support/chat_composer.h"

#include "app/screens/support/support_chat_controller.h"

namespace nerovik::support {

QCoro::Task<> sendComposed(std::shared_ptr<SupportChatController> controller, QString text,
                           std::optional<PickedImage> picture) {
  const QString trimmed = text.trimmed();
  if (!trimmed.isEmpty()) co_await controller->sendText(trimmed);
  if (picture) controller->sendImage(picture->bytes, picture->fileName, picture->mimeType);
}

}  // namespace nerovik::support
