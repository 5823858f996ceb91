#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <optional>

#include "app/screens/support/picture_files.h"

namespace nerovik::support {

class SupportChatController;

// What the send button sends: the text first and, once it was delivered or failed, the picture,
// as two messages. Nothing when both are empty.
QCoro::Task<> sendComposed(std::shared_ptr<SupportChatController> controller, QString text,
                           std::optional<PickedImage> picture);

}  // namespace nerovik::support
