// Snappy framing: what the writer makes the reader gives back whatever the cut between
// reads, and broken streams are refused.
#include "transport/kcptun/snappy_frame.h"

#include <gtest/gtest.h>

namespace tarsel::transport::kcptun {
namespace {

// One writer makes both parts, so the second continues the stream of the first, and the reader
// must return the two joined.
TEST(KcptunSnappy, RoundTripAcrossCuts) {
  // Three blocks (65536, 65536 and 18928 bytes) of a repeating 7-byte text, which compresses well.
  std::vector<uint8_t> text(150000);
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<uint8_t>("kcptun "[i % 7]);
  // Two blocks of generated bytes with little to compress. The fixed seed keeps every run the
  // same.
  std::vector<uint8_t> noise(70000);
  uint32_t x = 1;
  for (auto& b : noise)
    b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
  SnappyFrameWriter w;
  std::vector<uint8_t> stream = w.Encode(text);
  const std::vector<uint8_t> second = w.Encode(noise);
  // Only the first write carries the stream identifier.
  EXPECT_EQ(stream[0], 0xff);
  EXPECT_NE(second[0], 0xff);
  stream.insert(stream.end(), second.begin(), second.end());
  std::vector<uint8_t> want = text;
  want.insert(want.end(), noise.begin(), noise.end());
  // A cut of 1 splits every header, checksum and body; the last value feeds the whole stream in
  // one call.
  for (size_t cut : {size_t(1), size_t(3), size_t(1000), stream.size()}) {
    SnappyFrameReader r;
    std::vector<uint8_t> out;
    for (size_t at = 0; at < stream.size(); at += cut) {
      r.Feed({stream.data() + at, std::min(cut, stream.size() - at)}, out);
    }
    EXPECT_EQ(r.Failed(), "");
    EXPECT_TRUE(out == want) << "cut " << cut;
  }
}

// Each case changes one thing, and the exact fault text shows which check stopped it.
TEST(KcptunSnappy, BrokenStreamsAreRefused) {
  SnappyFrameWriter w;
  const std::vector<uint8_t> good = w.Encode(std::vector<uint8_t>(100, 'a'));
  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
    std::string fault;
  };
  std::vector<uint8_t> bad_crc = good;
  // Skips the 10-byte identifier and the 4-byte chunk header, so it flips a bit in the first
  // checksum byte.
  bad_crc[10 + 4] ^= 1;
  std::vector<uint8_t> no_id(good.begin() + 10, good.end());
  std::vector<uint8_t> reserved = {0xff, 6, 0, 0, 's', 'N', 'a', 'P', 'p', 'Y', 0x02, 0, 0, 0};
  // Length 0xffffff with no body behind it: the header alone must bring the fault.
  std::vector<uint8_t> huge = {0xff, 6, 0, 0, 's', 'N', 'a', 'P', 'p', 'Y', 0x00, 0xff, 0xff, 0xff};
  std::vector<uint8_t> skippable = {0xff, 6, 0, 0, 's', 'N', 'a', 'P', 'p', 'Y', 0x80, 1, 0, 0, 7};
  const Case cases[] = {
      {"checksum", bad_crc, "snappy: checksum mismatch"},
      {"no identifier", no_id, "snappy: stream identifier missing"},
      {"reserved type", reserved, "snappy: unsupported chunk type"},
      {"oversized chunk", huge, "snappy: chunk too large"},
      {"skippable chunk", skippable, ""},
  };
  for (const Case& c : cases) {
    // A new reader per case, since a fault is sticky.
    SnappyFrameReader r;
    std::vector<uint8_t> out;
    r.Feed(c.stream, out);
    EXPECT_EQ(r.Failed(), c.fault) << c.name;
  }
}

}  // namespace
}  // namespace tarsel::transport::kcptun
