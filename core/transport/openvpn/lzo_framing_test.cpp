// comp-lzo framing: what the client sends, and what it accepts from a compressing server,
// up to 65535 bytes of output.
#include <gtest/gtest.h>

#include <lzo/lzo1x.h>

#include "transport/openvpn/lzo_framing.h"

namespace tarsel::transport::openvpn {
namespace {

std::vector<uint8_t> Compressed(const std::vector<uint8_t>& plain) {
  // LZO can expand data that does not compress: n + n/16 + 64 + 3 is its documented worst case,
  // and one more byte holds the header.
  std::vector<uint8_t> out(plain.size() + plain.size() / 16 + 64 + 3 + 1);
  std::vector<uint8_t> work(LZO1X_1_MEM_COMPRESS);
  // len goes in as the room after the header byte and comes back as the compressed size, hence the
  // len + 1 below.
  lzo_uint len = out.size() - 1;
  EXPECT_EQ(lzo1x_1_compress(plain.data(), plain.size(), out.data() + 1, &len, work.data()),
            LZO_E_OK);
  out[0] = kLZOCompressed;
  out.resize(len + 1);
  return out;
}

// The bytes depend on n and i alone, so a second call rebuilds the expected output.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<uint8_t>((i * i) >> 5);
  return v;
}

TEST(OpenVPNLZO, SendingNeverCompresses) {
  EXPECT_EQ(lzo1xCompressSafe(std::vector<uint8_t>{0x45, 1}),
            (std::vector<uint8_t>{0xFA, 0x45, 1}));
}

TEST(OpenVPNLZO, ReceivingFramesAndTheCap) {
  // LZO requires lzo_init before its other functions are used.
  ASSERT_EQ(lzo_init(), LZO_E_OK);
  struct Row {
    const char* name;
    std::vector<uint8_t> payload;
    std::optional<std::vector<uint8_t>> want;  // none: "lzo decompression failed"
  };
  const std::vector<uint8_t> ip = {0x45, 0, 0, 20};
  std::vector<uint8_t> plain = ip;
  plain.insert(plain.begin(), 0xFA);
  std::vector<uint8_t> cut = Compressed(Pattern(3000));
  // Half a stream lacks LZO's end marker, so decompression must report an error.
  cut.resize(cut.size() / 2);
  // 65536 bytes still fit the scratch buffer, which is one byte over the cap, and are refused by
  // the size check; 200000 bytes overrun it inside the decompressor.
  const Row rows[] = {
      {"not compressed", plain, ip},
      {"not compressed, empty", {0xFA}, std::vector<uint8_t>{}},
      {"compressed, empty", {0x66}, std::vector<uint8_t>{}},
      {"compressed", Compressed(Pattern(1400)), Pattern(1400)},
      {"exactly 65535 bytes", Compressed(Pattern(65535)), Pattern(65535)},
      {"65536 bytes", Compressed(Pattern(65536)), std::nullopt},
      {"far beyond the cap", Compressed(std::vector<uint8_t>(200000, 0)), std::nullopt},
      {"truncated stream", cut, std::nullopt},
      {"unknown header", {0x00, 0x45, 0}, std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const Row& r : rows) {
    std::vector<uint8_t> scratch;
    auto got = lzo1xDecompressSafe(r.payload, scratch);
    if (!r.want) {
      ASSERT_FALSE(got) << r.name;
      EXPECT_TRUE(Is(got.error(), ErrLZODecompression())) << r.name;
      EXPECT_EQ(got.error().text(), "lzo decompression failed");
    } else {
      ASSERT_TRUE(got) << r.name;
      // got may be a view into scratch or the payload, so it is copied while both are alive.
      EXPECT_EQ(std::vector<uint8_t>(got->begin(), got->end()), *r.want) << r.name;
    }
  }
}

}  // namespace
}  // namespace tarsel::transport::openvpn
