// Capsules: lengths in their shortest form, whole capsules out of bytes that come in any cut,
// and a length beyond the bound refused before its value arrives.
#include "transport/masque/capsule.h"

#include <gtest/gtest.h>

namespace tarsel::transport::masque {
namespace {

TEST(Capsule, LengthTakesItsShortestForm) {
  struct Case {
    size_t length;
    std::vector<uint8_t> head;  // type and length
  };
  // The cases sit on both sides of each size step. The top two bits of the first byte give the
  // width: 63 fits one byte, 64 becomes 0x40 0x40, and 16384 (0x4000) needs four bytes, led by
  // 0x80.
  const Case cases[] = {
      {0, {0x00, 0x00}},
      {63, {0x00, 0x3f}},
      {64, {0x00, 0x40, 0x40}},
      {16383, {0x00, 0x7f, 0xff}},
      {16384, {0x00, 0x80, 0x00, 0x40, 0x00}},
      {65535, {0x00, 0x80, 0x00, 0xff, 0xff}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    const std::vector<uint8_t> value(c.length, 0xab);
    AppendCapsule(out, kDatagramCapsule, value);
    ASSERT_EQ(out.size(), c.head.size() + c.length) << c.length;
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<long>(c.head.size())),
              c.head)
        << c.length;
  }
}

TEST(Capsule, ReaderHandsOutWholeCapsulesWhateverTheCut) {
  std::vector<uint8_t> stream;
  AppendCapsule(stream, 0x01, std::vector<uint8_t>{1, 2, 3});
  AppendCapsule(stream, kDatagramCapsule, std::vector<uint8_t>(300, 0x45));
  AppendCapsule(stream, 0x02, {});
  // The stream is 5 + 303 + 2 = 310 bytes, so the cuts run 1, 8, 15 up to 309. A cut of 1 also
  // splits the two-byte length of the 300-byte capsule.
  for (size_t cut = 1; cut <= stream.size(); cut += 7) {
    CapsuleReader reader;
    std::vector<Capsule> got;
    for (size_t at = 0; at < stream.size(); at += cut) {
      const size_t n = std::min(cut, stream.size() - at);
      reader.Feed(std::span<const uint8_t>(stream).subspan(at, n));
      // One Feed can complete several capsules, so the reader is drained before the next. With a
      // cut of 309 the first Feed yields two capsules and leaves the type byte of the third.
      for (;;) {
        auto next = reader.Next();
        ASSERT_TRUE(next) << next.error().text();
        if (!*next) break;
        got.push_back(std::move(**next));
      }
    }
    ASSERT_EQ(got.size(), 3u) << "cut " << cut;
    EXPECT_EQ(got[0].type, 0x01u);
    EXPECT_EQ(got[0].value, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(got[1].type, kDatagramCapsule);
    EXPECT_EQ(got[1].value.size(), 300u);
    EXPECT_EQ(got[2].type, 0x02u);
    // A capsule with an empty value is still handed out; it differs from the empty optional that
    // means more bytes are needed.
    EXPECT_TRUE(got[2].value.empty());
    EXPECT_EQ(reader.Buffered(), 0u);
  }
}

TEST(Capsule, LengthBeyondTheBoundFailsBeforeTheValueComes) {
  struct Case {
    uint64_t length;
    bool taken;
  };
  // The bound itself, 65599, still passes and 65600 is the first length refused. The last case
  // needs the eight-byte form of the integer.
  const Case cases[] = {
      {kMaxCapsuleLength, true}, {kMaxCapsuleLength + 1, false}, {uint64_t{1} << 61, false}};
  for (const Case& c : cases) {
    std::vector<uint8_t> head = {0xc0, 0, 0, 0, 0, 0, 0, 0x00};  // type 0 in eight bytes
    // Writes the length big-endian in eight bytes, whatever its size; 0xc0 on the first byte marks
    // that width. For 1 << 61 the first byte is 0x20 | 0xc0 = 0xe0.
    for (int i = 7; i >= 0; --i)
      head.push_back(static_cast<uint8_t>((c.length >> (8 * i)) | (i == 7 ? 0xc0 : 0)));
    CapsuleReader reader;
    reader.Feed(head);
    auto next = reader.Next();
    if (c.taken) {
      ASSERT_TRUE(next) << c.length;
      EXPECT_FALSE(*next) << "the value has not come yet";
    } else {
      ASSERT_FALSE(next) << c.length;
      EXPECT_EQ(next.error(), ErrCapsuleTooLong);
    }
  }
}

TEST(Capsule, RouteEverythingCoversBothFamiliesAndAllProtocols) {
  // The 6 that ends this list already opens the IPv6 range, whose addresses follow.
  std::vector<uint8_t> want = {4, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0, 6};
  want.insert(want.end(), 16, 0x00);
  want.insert(want.end(), 16, 0xff);
  want.push_back(0);
  EXPECT_EQ(RouteEverything(), want);
}

}  // namespace
}  // namespace tarsel::transport::masque
