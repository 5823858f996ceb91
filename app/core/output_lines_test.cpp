#include "app/core/output_lines.h"

#include <gtest/gtest.h>

namespace nerovik::core {
namespace {

TEST(OutputLines, CutsChunksIntoWholeLines) {
  OutputLines lines;
  // A secret split across two reads reaches the log as one line, so masking can see it.
  EXPECT_TRUE(lines.feed("password=hun").isEmpty());
  EXPECT_EQ(lines.feed("ter2\r\nnext\n\nlast"), (QStringList{"password=hunter2", "next"}));
  EXPECT_EQ(lines.finish(), QStringList{"last"});
  EXPECT_TRUE(lines.finish().isEmpty());

  EXPECT_EQ(lines.feed("bad \xC3\x28 byte\n"),
            QStringList{QString::fromUtf8("bad \xEF\xBF\xBD( byte")});

  const QByteArray endless(OutputLines::kMaxLineBytes + 10, 'x');
  const QStringList cut = lines.feed(endless);
  ASSERT_EQ(cut.size(), 1);
  EXPECT_EQ(cut[0].size(), OutputLines::kMaxLineBytes);
  EXPECT_EQ(lines.finish(), QStringList{QString(10, 'x')});
}

}  // namespace
}  // namespace nerovik::core
