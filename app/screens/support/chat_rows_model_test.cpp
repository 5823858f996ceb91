// The chat rows model tells a view what changed, and after any update holds exactly the new
// rows.
#include "app/screens/support/chat_rows_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

namespace nerovik::support {
namespace {

// Makes one row per character, so "cba" is three rows with the keys c, b and a, all sharing one
// text.
QVariantList rowsOf(const std::string& keys, const QString& text = {}) {
  QVariantList rows;
  for (const char key : keys)
    rows.append(QVariantMap{{QStringLiteral("key"), QString(QChar::fromLatin1(key))},
                            {QStringLiteral("text"), text}});
  return rows;
}

TEST(ChatRowsModelTest, TellsOnlyWhatChanged) {
  struct Case {
    const char* what;
    std::string before, after;
    int inserted, removed, resets;  // signals, each for one run of rows
  };
  // Signals count runs, not rows: "cbazy" adds two rows with one insertion. From "xba" to "cba"
  // the last two rows match, so x is removed and c inserted.
  const Case cases[] = {
      {"a reply at the newest end", "cba", "dcba", 1, 0, 0},
      {"an older page at the far end", "cba", "cbazy", 1, 0, 0},
      {"a sent message takes its local copy's place", "xba", "cba", 1, 1, 0},
      {"a failed message deleted", "xcba", "cba", 0, 1, 0},
      {"nothing new", "cba", "cba", 0, 0, 0},
      {"from empty", "", "ba", 1, 0, 0},
      {"to empty", "ba", "", 0, 1, 0},
  };
  for (const auto& c : cases) {
    ChatRowsModel model;
    // Filled before the tester and the spies attach, so the counts below cover only the second
    // update.
    model.update(rowsOf(c.before));
    QAbstractItemModelTester tester(&model,
                                    QAbstractItemModelTester::FailureReportingMode::Warning);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    model.update(rowsOf(c.after));
    EXPECT_EQ(model.rows(), rowsOf(c.after)) << c.what;
    EXPECT_EQ(inserted.count(), c.inserted) << c.what;
    EXPECT_EQ(removed.count(), c.removed) << c.what;
    EXPECT_EQ(resets.count(), c.resets) << c.what;
  }
}

// The keys stay the same and only the text of b differs, so exactly one dataChanged is expected,
// for row 1, and none for its neighbours.
TEST(ChatRowsModelTest, ChangedRowsAreUpdatedInPlace) {
  ChatRowsModel model;
  model.update(rowsOf("cba"));
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  QVariantList rows = rowsOf("cba");
  rows[1] = QVariantMap{{QStringLiteral("key"), QStringLiteral("b")},
                        {QStringLiteral("text"), QStringLiteral("edited")}};
  model.update(rows);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed[0][0].toModelIndex().row(), 1);
  // Looks the role up by its name, as a view does, because the role number is private to the
  // model's source file.
  EXPECT_EQ(model.data(model.index(1), model.roleNames().key("modelData")).toMap()["text"],
            "edited");
}

}  // namespace
}  // namespace nerovik::support
