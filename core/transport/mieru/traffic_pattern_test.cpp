// The "traffic-pattern" text: protobuf fields written out byte by byte, then the range checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/convert/base64.h"
#include "transport/mieru/traffic_pattern.h"

namespace tarsel::transport::mieru {
namespace {

// Two hex digits make one raw byte, so cases can spell out the wire format and reach the decoder
// as the option's text would.
std::string Base64OfHex(const std::string& hex) {
  std::string raw;
  for (size_t i = 0; i < hex.size(); i += 2)
    raw.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return common::convert::EncodeBase64(common::convert::kStdEncoding, raw);
}

TEST(MieruTrafficPattern, DecodesEveryField) {
  // In the third entry 1a is field 3 with a length, 04 its four bytes, 08 01 sets enable and 10 32
  // gives 50. The nonce message spans three literals: its length 0x10 covers 8 bytes of numbers
  // and 8 of string. 48 07 is field 9, which no callback knows.
  const std::string text = Base64OfHex(
      "0805"          // seed 5
      "1001"          // unlockAll
      "1a0408011032"  // tcpFragment {enable, maxSleepMs 50}
      "22100801100118032006"
      "2a066162636465"  // nonce {PRINTABLE, applyToAllUDPPacket, 3, 6,
      "66"              //   customHexStrings ["abcdef"]}
      "2a05086410c801"  // padding {maxMiddle 100, maxEnd 200}
      "320408041020"    // lowEntropy {MODE_56, LEFT_2}
      "4807");          // an unknown field, skipped
  auto p = DecodeTrafficPattern(text);
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->seed, 5);
  EXPECT_TRUE(p->unlock_all);
  EXPECT_TRUE(p->tcp_fragment.enable);
  EXPECT_EQ(p->tcp_fragment.max_sleep_ms, 50);
  EXPECT_EQ(p->nonce.type, 1);
  EXPECT_TRUE(p->nonce.apply_to_all_udp_packet);
  EXPECT_EQ(p->nonce.min_len, 3);
  EXPECT_EQ(p->nonce.max_len, 6);
  EXPECT_EQ(p->nonce.custom_hex_strings, std::vector<std::string>{"abcdef"});
  EXPECT_TRUE(p->padding.has_max_middle);
  EXPECT_EQ(p->padding.max_middle_padding_len, 100);
  EXPECT_EQ(p->padding.max_end_padding_len, 200);
  EXPECT_EQ(p->low_entropy.mode, 4);
  EXPECT_EQ(p->low_entropy.mask_rotation, 0x20);
  EXPECT_FALSE(ValidateTrafficPattern(*p));
  EXPECT_EQ(FixedNoncePrefixes(*p), (std::vector<std::vector<uint8_t>>{{0xab, 0xcd, 0xef}}));
}

TEST(MieruTrafficPattern, TextsThatDoNotDecode) {
  // In turn: not Base64; a tag without its value; a length of 5 with one byte left; field 1 with
  // the wrong wire type; a varint whose tenth byte still says more follow.
  for (const std::string& text : {std::string("!!!!"), Base64OfHex("08"), Base64OfHex("1a0508"),
                                  Base64OfHex("0a"), Base64OfHex("ffffffffffffffffffff01")}) {
    EXPECT_FALSE(DecodeTrafficPattern(text)) << text;
  }
  EXPECT_TRUE(DecodeTrafficPattern(""));  // every field at its default
}

TEST(MieruTrafficPattern, ValuesOutOfRangeAreRefused) {
  struct Case {
    const char* name;
    std::string hex;
  };
  // Each message is well formed, so only the range check can refuse it. The 13-byte hex case holds
  // 26 bytes of 0x66, the letter f, and 26 digits make 13 bytes. 80 02 is 256, one above the
  // padding limit.
  const std::vector<Case> cases = {
      {"sleep 101 ms",
       "1a02"
       "1065"},
      {"negative sleep",
       "1a0b"
       "10ffffffffffffffffff01"},
      {"nonce type 4",
       "2202"
       "0804"},
      {"min length 13",
       "2204"
       "180d"
       "200d"},
      {"max length 13",
       "2202"
       "200d"},
      {"min above max",
       "2204"
       "1805"
       "2004"},
      {"hex that is not",
       "2204"
       "2a027a7a"},
      {"hex of 13 bytes",
       "221c"
       "2a1a" +
           std::string(52, '6')},
      {"fixed without a prefix",
       "2202"
       "0803"},
      {"middle padding 256",
       "2a03"
       "088002"},
      {"end padding 256",
       "2a03"
       "108002"},
      {"mode 5",
       "3202"
       "0805"},
      {"rotation 17",
       "3202"
       "1011"},
      {"rotation 256",
       "3203"
       "108002"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = DecodeTrafficPattern(Base64OfHex(c.hex));
    // Decoding must succeed first; otherwise a typing error in the hex could pass for a refused
    // value.
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_TRUE(ValidateTrafficPattern(*p));
  }
}

}  // namespace
}  // namespace tarsel::transport::mieru
