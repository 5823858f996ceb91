/*
 * Checks both base64 decoders against fixed texts. The standard alphabet runs through a table that
 * gives either the decoded text or the exact error with its byte position; the URL-safe one is
 * checked by direct calls, with failures tested only for being refused. Positions count from zero
 * and are part of the expected text, so changing how the decoder reports them breaks these cases.
 */
#include "common/utils/base64.h"

#include <gtest/gtest.h>

namespace tarsel::common::utils {
namespace {

std::string Text(const std::vector<uint8_t>& b) {
  return std::string(b.begin(), b.end());
}

TEST(Base64Test, StandardAlphabetWithPadding) {
  struct Case {
    const char* in;
    const char* out;    // null: fails
    const char* error;  // when it fails
  };
  const Case cases[] = {
      {"", "", nullptr},
      {"Zm9vYmFy", "foobar", nullptr},
      {"Zm9vYg==", "foob", nullptr},
      {"Zm9vYmE=", "fooba", nullptr},
      {"Zm9v\r\nYmFy", "foobar", nullptr},
      {"+/+/", "\xfb\xff\xbf", nullptr},
      {"Zm9vYg", nullptr, "illegal base64 data at input byte 4"},
      {"Zm9vY", nullptr, "illegal base64 data at input byte 4"},
      {"Zm9v!mFy", nullptr, "illegal base64 data at input byte 4"},
      {"Zm9vYg=", nullptr, "illegal base64 data at input byte 7"},
      {"Zm9vYg=x", nullptr, "illegal base64 data at input byte 6"},
      {"Zm9vYmE=Zm9v", nullptr, "illegal base64 data at input byte 8"},
      {"Z===", nullptr, "illegal base64 data at input byte 1"},
      {"-_8=", nullptr, "illegal base64 data at input byte 0"},
  };
  for (const auto& c : cases) {
    auto r = DecodeStdBase64(c.in);
    if (c.out) {
      ASSERT_TRUE(r) << c.in << ": " << r.error().text();
      EXPECT_EQ(Text(*r), c.out) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().text(), c.error) << c.in;
    }
  }
}

TEST(Base64Test, UrlAlphabetWithoutPadding) {
  auto r = DecodeRawURLBase64("-_8");
  ASSERT_TRUE(r);
  EXPECT_EQ(Text(*r), "\xfb\xff");
  // 43 symbols carry 32 bytes, as an X25519 key is written.
  auto key = DecodeRawURLBase64(std::string(43, 'A'));
  // Ten full groups give 30 bytes and the last three symbols give two more.
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 32u);
  // Refused for different reasons: "=" is no symbol where padding is off, "+" and "/" belong to
  // the other alphabet, and a lone "A" cannot fill a byte.
  for (const char* bad : {"-_8=", "+/8", "A"})
    EXPECT_FALSE(DecodeRawURLBase64(bad)) << bad;
}

}  // namespace
}  // namespace tarsel::common::utils
