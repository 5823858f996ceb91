#include "common/convert/base64.h"

#include <gtest/gtest.h>

namespace tarsel::common::convert {
namespace {

TEST(Base64, VariantsAcceptOnlyTheirOwnForm) {
  // "\xfb\xff" encodes to "+/8=" in standard and "-_8=" in URL-safe form.
  struct Case {
    Base64Encoding encoding;
    std::string text;
    bool ok;
    std::string want;
  };
  for (const Case& tc : std::vector<Case>{
           {kStdEncoding, "+/8=", true, "\xfb\xff"},
           {kStdEncoding, "+/8", false, ""},
           {kStdEncoding, "-_8=", false, ""},
           {kRawStdEncoding, "+/8", true, "\xfb\xff"},
           {kRawStdEncoding, "+/8=", false, ""},
           {kURLEncoding, "-_8=", true, "\xfb\xff"},
           {kURLEncoding, "+/8=", false, ""},
           {kRawURLEncoding, "-_8", true, "\xfb\xff"},
           {kRawURLEncoding, "-_8=", false, ""},
           {kStdEncoding, "YQ==", true, "a"},
           {kStdEncoding, "YQ=", false, ""},
           {kStdEncoding, "YQ===", false, ""},
           {kStdEncoding, "Y===", false, ""},
           {kStdEncoding, "YQ==YQ==", false, ""},
           {kRawStdEncoding, "Y", false, ""},
           {kRawStdEncoding, "YWJj\r\nZGVm\n", true, "abcdef"},
           {kStdEncoding, "", true, ""},
           {kStdEncoding, "YW Jj", false, ""},
           // Non-zero trailing bits are accepted.
           {kRawStdEncoding, "YR", true, "a"},
       }) {
    Result<std::string> got = DecodeBase64(tc.encoding, tc.text);
    EXPECT_EQ(got.ok(), tc.ok) << tc.text;
    if (got.ok() && tc.ok) {
      EXPECT_EQ(*got, tc.want) << tc.text;
    }
  }
  EXPECT_EQ(DecodeBase64(kStdEncoding, "YW Jj").error().text(),
            "illegal base64 data at input byte 2");
}

TEST(Base64, EncodeRoundTripsEveryLengthAndVariant) {
  std::string data;
  for (int i = 0; i < 70; ++i) {
    data += static_cast<char>(i * 37 + 250);
    for (Base64Encoding e : {kStdEncoding, kRawStdEncoding, kURLEncoding, kRawURLEncoding}) {
      const std::string text = EncodeBase64(e, data);
      EXPECT_EQ(text.size() % 4 == 0, e.padded || data.size() % 3 == 0);
      Result<std::string> back = DecodeBase64(e, text);
      ASSERT_TRUE(back.ok()) << text;
      EXPECT_EQ(*back, data);
    }
  }
}

TEST(Base64, TryDecodeOrders) {
  EXPECT_EQ(*TryDecodeBase64("-_8"), "\xfb\xff");   // unpadded: URL-safe after standard
  EXPECT_EQ(*TryDecodeBase64("-_8="), "\xfb\xff");  // padded: URL-safe after standard
  EXPECT_EQ(*TryDecodeBase64("YWJj"), "abc");
  EXPECT_EQ(TryDecodeBase64("a b").error().text(), "invalid base64-encoded string");
  // The lower-case form tries unpadded, then padded, standard Base64 only.
  EXPECT_EQ(*tryDecodeBase64("YQ"), "a");
  EXPECT_EQ(*tryDecodeBase64("YQ=="), "a");
  EXPECT_FALSE(tryDecodeBase64("-_8").ok());
  EXPECT_EQ(urlSafe("a+b/c+"), "a-b_c-");
}

}  // namespace
}  // namespace tarsel::common::convert
