// The message list's rows: day separators, grouping and the day labels.
#include "app/screens/support/chat_list_items.h"

#include <gtest/gtest.h>

namespace nerovik::support {
namespace {

// Every message gets the same id, which chatListItems() does not read.
ChatMessage messageAt(const QDateTime& time, int type, const char* sender) {
  ChatMessage message;
  message.id = 1;
  message.createdAt = time;
  message.messageType = type;
  message.senderName = QString::fromLatin1(sender);
  return message;
}

TEST(ChatListItemsTest, SeparatorsAndGroups) {
  // Ten minutes before local midnight, so the offsets below cross into 6 March: 10 min 30 s later
  // is 00:00:30. Local time is used because separators follow local dates.
  const QDateTime start(QDate(2026, 3, 5), QTime(23, 50), Qt::LocalTime);
  const std::vector<ChatMessage> messages = {
      messageAt(start, 1, "Ann"),
      messageAt(start.addSecs(4 * 60 + 59), 1, "Ann"),  // grouped
      messageAt(start.addSecs(9 * 60 + 59), 1, "Ann"),  // 5 minutes later: new group
      messageAt(start.addSecs(10 * 60 + 30), 1, "Bo"),  // after midnight: new day
      messageAt(start.addSecs(11 * 60), 1, "Ann"),      // other agent
      messageAt(start.addSecs(11 * 60 + 10), 0, ""),    // own side
      messageAt(start.addSecs(11 * 60 + 20), 0, "x"),   // own messages group whatever the name
  };
  const auto items = chatListItems(messages, true);
  using Kind = ChatListItem::Kind;
  std::vector<std::pair<Kind, bool>> shape;
  for (const auto& item : items)
    shape.emplace_back(item.kind, item.showHeader);
  // Seven messages give eleven rows: the card, the button, two separators and the messages. The
  // two message rows without a header are the second message, 4 min 59 s after the first, and the
  // last, which follows another own message.
  const std::vector<std::pair<Kind, bool>> expected = {
      {Kind::agentsCard, false},   {Kind::earlierButton, false}, {Kind::daySeparator, false},
      {Kind::message, true},       {Kind::message, false},       {Kind::message, true},
      {Kind::daySeparator, false}, {Kind::message, true},        {Kind::message, true},
      {Kind::message, true},       {Kind::message, false},
  };
  EXPECT_EQ(shape, expected);
  EXPECT_EQ(items[2].day, QDate(2026, 3, 5));
  // Index 6 follows the card, the button, the first separator and the three messages of 5 March.
  EXPECT_EQ(items[6].day, QDate(2026, 3, 6));
  // The agents card stays even without messages.
  EXPECT_EQ(chatListItems({}, false).size(), 1u);
}

TEST(ChatListItemsTest, DayLabels) {
  // A fixed day passed in as today keeps the labels independent of the clock. 5 March 2026 shares
  // its year and loses it in the label, while the 2024 date keeps it in both languages.
  const QDate today(2026, 12, 18);
  struct Case {
    QDate day;
    const char* chinese;
    const char* english;
  };
  const Case cases[] = {
      {today, "今天", "Today"},
      {today.addDays(-1), "昨天", "Yesterday"},
      {QDate(2026, 3, 5), "3月5日", "03-05"},
      {QDate(2024, 3, 5), "2024-03-05", "2024-03-05"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(daySeparatorLabel(c.day, today, false), QString::fromUtf8(c.chinese));
    EXPECT_EQ(daySeparatorLabel(c.day, today, true), QString::fromUtf8(c.english));
  }
  // Built in local time, so the conversion changes nothing and the result holds in any time zone;
  // the hour keeps its leading zero.
  EXPECT_EQ(messageTimeText(QDateTime(QDate(2026, 1, 2), QTime(9, 5), Qt::LocalTime)), "09:05");
  EXPECT_TRUE(isBrowserOnlyContent(QStringLiteral("input_csat")));
  EXPECT_FALSE(isBrowserOnlyContent(QStringLiteral("text")));
}

}  // namespace
}  // namespace nerovik::support
