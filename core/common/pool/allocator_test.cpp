#include "common/pool/allocator.h"

#include <gtest/gtest.h>

#include "common/pool/buffer.h"

namespace tarsel::common::pool {
namespace {

TEST(Allocator, GetPicksTheSmallestClass) {
  auto a = NewAllocator();
  struct Case {
    int64_t size;
    size_t cap;
  };
  for (auto c : {Case{1, 64}, Case{64, 64}, Case{65, 128}, Case{128, 128}, Case{129, 256},
                 Case{16384, 16384}, Case{65536, 65536}, Case{65537, 65537}}) {
    Slice s = a->Get(c.size);
    EXPECT_EQ(s.len, static_cast<size_t>(c.size)) << c.size;
    EXPECT_EQ(s.cap, c.cap) << c.size;
    EXPECT_FALSE(a->Put(s)) << c.size;
  }
  Slice zero = a->Get(0);
  EXPECT_TRUE(zero.empty());
  EXPECT_FALSE(a->Put(zero));
}

TEST(Allocator, PutReusesTheWholeBlock) {
  auto a = NewAllocator();
  Slice s = a->Get(4096);
  s.data[0] = 0xAB;
  s.len = 10;  // the length is ignored: the whole block goes back
  ASSERT_FALSE(a->Put(s));
  Slice again = a->Get(3000);
  EXPECT_EQ(again.data, s.data);
  EXPECT_EQ(again.cap, 4096u);
  EXPECT_EQ(again.data[0], 0xAB);  // reused blocks are not cleared
  EXPECT_FALSE(a->Put(again));
}

TEST(Allocator, ReleaseIdleFreesWhatThePoolHeld) {
  auto a = NewAllocator();
  Slice held = a->Get(65536);
  Slice idle = a->Get(65536);
  idle.data[0] = 0xAB;
  ASSERT_FALSE(a->Put(idle));
  a->ReleaseIdle();
  // The idle block is gone: the next one is new, and so zero-filled; a block still in use is
  // untouched and can come back afterwards.
  Slice fresh = a->Get(65536);
  EXPECT_EQ(fresh.data[0], 0);
  held.data[0] = 0xCD;
  EXPECT_FALSE(a->Put(held));
  EXPECT_FALSE(a->Put(fresh));
  a->ReleaseIdle();
}

TEST(Allocator, PutRejectsOddCapacities) {
  auto a = NewAllocator();
  uint8_t odd[100];
  Error err = a->Put(Slice{odd, 100, 100});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "allocator Put() incorrect buffer size");

  Slice block = a->Get(1024);
  EXPECT_TRUE(a->Put(Slice{block.data + 1, 10, block.cap - 1}));  // a piece inside a block
  uint8_t small[32];
  EXPECT_FALSE(a->Put(Slice{small, 32, 32}));  // too small to pool: left alone
  EXPECT_FALSE(a->Put(block));

  // A plain block that Get never handed out joins its class.
  auto* plain = new uint8_t[1024];
  EXPECT_FALSE(a->Put(Slice{plain, 1024, 1024}));
}

TEST(Allocator, Msb) {
  EXPECT_EQ(msb(1), 0);
  EXPECT_EQ(msb(64), 6);
  EXPECT_EQ(msb(65), 6);
  EXPECT_EQ(msb(65536), 16);
}

TEST(ByteBufferPool, ComesBackEmpty) {
  auto b = GetBuffer();
  b->WriteString("hello");
  PutBuffer(std::move(b));
  auto again = GetBuffer();
  EXPECT_EQ(again->Len(), 0u);
}

}  // namespace
}  // namespace tarsel::common::pool
