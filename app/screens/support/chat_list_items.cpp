/*
 * Lays out the chat's messages as rows and words the dates and times shown with them.
 * chatListItems() makes one pass, carrying along the last day and the previous message to decide
 * on separators and runs. Its message rows point into the caller's vector, so they must be rebuilt
 * once that vector changes.
 */
#include "app/screens/support/chat_list_items.h"

namespace nerovik::support {

std::vector<ChatListItem> chatListItems(const std::vector<ChatMessage>& messages,
                                        bool showEarlier) {
  std::vector<ChatListItem> items;
  items.push_back({ChatListItem::Kind::agentsCard, {}, nullptr, false});
  if (showEarlier) items.push_back({ChatListItem::Kind::earlierButton, {}, nullptr, false});
  std::optional<QDate> lastDay;
  const ChatMessage* previous = nullptr;
  for (const ChatMessage& message : messages) {
    const QDate day = message.createdAt.toLocalTime().date();
    bool separated = false;
    if (!lastDay || *lastDay != day) {
      items.push_back({ChatListItem::Kind::daySeparator, day, nullptr, false});
      lastDay = day;
      separated = true;
    }
    bool grouped = false;
    // The first message after a separator starts a new run, even when it came only seconds after
    // the one before midnight.
    if (!separated && previous != nullptr) {
      const bool mine = message.messageType == 0;
      const bool sameSide = mine == (previous->messageType == 0);
      const bool sameSender = mine || message.senderName == previous->senderName;
      // Integer division drops the seconds: 4 min 59 s counts as 4 and groups, 5 min does not. The
      // gap is measured from the previous message, not from the start of the run, so a run may
      // last longer than that.
      const qint64 minutes =
          (message.createdAt.toMSecsSinceEpoch() - previous->createdAt.toMSecsSinceEpoch()) /
          60'000;
      grouped = sameSide && sameSender && minutes <= 4;
    }
    items.push_back({ChatListItem::Kind::message, {}, &message, !grouped});
    previous = &message;
  }
  return items;
}

QString daySeparatorLabel(const QDate& day, const QDate& today, bool english) {
  const qint64 days = day.daysTo(today);
  if (days == 0) return english ? QStringLiteral("Today") : QStringLiteral("今天");
  // Tested before the year, so 31 December seen on 1 January still reads as yesterday. A future
  // day gives a negative count and falls through to the dates.
  if (days == 1) return english ? QStringLiteral("Yesterday") : QStringLiteral("昨天");
  if (day.year() == today.year()) {
    return english ? day.toString(QStringLiteral("MM-dd"))
                   : QStringLiteral("%1月%2日").arg(day.month()).arg(day.day());
  }
  return day.toString(QStringLiteral("yyyy-MM-dd"));
}

QString messageTimeText(const QDateTime& time) {
  return time.toLocalTime().toString(QStringLiteral("HH:mm"));
}

bool isBrowserOnlyContent(const QString& contentType) {
  static const QStringList kTypes = {QStringLiteral("input_select"), QStringLiteral("cards"),
                                     QStringLiteral("form"),         QStringLiteral("input_csat"),
                                     QStringLiteral("input_email"),  QStringLiteral("input_text"),
                                     QStringLiteral("article")};
  return kTypes.contains(contentType);
}

}  // namespace nerovik::support
