#include "common/buf/buffer.h"

#include <gtest/gtest.h>

namespace tarsel::common::buf {
namespace {

TEST(Buffer, PacketIsAnEmptyPooledBlock) {
  Buffer b = NewPacket();
  EXPECT_TRUE(b.Managed());
  EXPECT_EQ(b.Cap(), 16384u);
  EXPECT_TRUE(b.IsEmpty());
  uint8_t* block = b.Raw().data();
  b.Release();
  EXPECT_TRUE(b.IsNull());
  // The released block went back to class 8 and is handed out again.
  pool::Slice s = pool::Get(16384);
  EXPECT_EQ(s.data, block);
  EXPECT_FALSE(pool::Put(s));
}

TEST(Buffer, WindowOperations) {
  Buffer b = NewSize(100);
  EXPECT_EQ(b.Cap(), 100u);
  b.Resize(10, 0);  // leave room for a header
  const uint8_t payload[] = {1, 2, 3};
  EXPECT_EQ(b.Write(payload), 3u);
  auto header = b.ExtendHeader(2);
  header[0] = 9;
  header[1] = 8;
  EXPECT_EQ(std::vector<uint8_t>(b.Bytes().begin(), b.Bytes().end()),
            (std::vector<uint8_t>{9, 8, 1, 2, 3}));
  b.Advance(4);
  EXPECT_EQ(b.Len(), 1u);
}

TEST(Buffer, ViewsDoNotOwn) {
  uint8_t raw[4] = {1, 2, 3, 4};
  Buffer full = As(raw);
  EXPECT_EQ(full.Len(), 4u);
  EXPECT_FALSE(full.Managed());
  Buffer empty = With(raw);
  EXPECT_EQ(empty.Len(), 0u);
  EXPECT_EQ(empty.FreeLen(), 4u);
  EXPECT_TRUE(NewSize(0).IsNull());
  EXPECT_EQ(NewSize(70000).Cap(), 70000u);
}

}  // namespace
}  // namespace tarsel::common::buf
