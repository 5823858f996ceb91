#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <vector>

#include "app/screens/support/chat_records.h"

namespace nerovik::support {

// One row of the chat's message list, top to bottom.
struct ChatListItem {
  enum class Kind { agentsCard, earlierButton, daySeparator, message };
  Kind kind = Kind::message;
  QDate day;                             // daySeparator
  const ChatMessage* message = nullptr;  // message; points into the list it was built from
  bool showHeader = false;               // message: first of a run from the same side and sender
};

// The rows for `messages` (in the controller's order): the agents card, the earlier-messages
// button when `showEarlier`, then a day separator before each new local day and the messages,
// a message grouped with the one before when it is on the same side, from the same agent, and
// at most 4 whole minutes later.
std::vector<ChatListItem> chatListItems(const std::vector<ChatMessage>& messages, bool showEarlier);

// "今天"/"Today", "昨天"/"Yesterday", "3月5日"/"03-05" in the current year, else "2024-03-05".
QString daySeparatorLabel(const QDate& day, const QDate& today, bool english);
// "HH:mm" of the local time.
QString messageTimeText(const QDateTime& time);
// The content types the app cannot answer itself: they are answered in the browser.
bool isBrowserOnlyContent(const QString& contentType);

}  // namespace nerovik::support
