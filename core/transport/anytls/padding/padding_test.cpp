#include "transport/anytls/padding/padding.h"

#include <gtest/gtest.h>

namespace tarsel::transport::anytls::padding {
namespace {

TEST(AnyTLSPaddingFactory, DefaultSchemeLines) {
  auto f = PaddingFactory::New(kDefaultScheme);
  ASSERT_TRUE(f);
  EXPECT_EQ(kDefaultScheme.size(), 137u);
  EXPECT_EQ(f->Stop(), 8u);
  EXPECT_EQ(f->GenerateRecordPayloadSizes(0), std::vector<int>{30});
  EXPECT_EQ(f->AuthPaddingLength(), 30);
  EXPECT_TRUE(f->GenerateRecordPayloadSizes(9).empty());
  for (int round = 0; round < 200; ++round) {
    auto one = f->GenerateRecordPayloadSizes(1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_GE(one[0], 100);
    EXPECT_LT(one[0], 400);
    auto two = f->GenerateRecordPayloadSizes(2);
    ASSERT_EQ(two.size(), 9u);
    EXPECT_GE(two[0], 400);
    EXPECT_LT(two[0], 500);
    for (size_t i = 1; i < 9; i += 2) {
      EXPECT_EQ(two[i], kCheckMark);
      EXPECT_GE(two[i + 1], 500);
      EXPECT_LT(two[i + 1], 1000);
    }
    auto three = f->GenerateRecordPayloadSizes(3);
    ASSERT_EQ(three.size(), 2u);
    EXPECT_EQ(three[0], 9);
    EXPECT_GE(three[1], 500);
    EXPECT_LE(three[1], 999);
  }
}

// Which texts are schemes, and what packet 1 of each yields (sizes within [lo, hi)).
TEST(AnyTLSPaddingFactory, ValidityAndItems) {
  struct Case {
    std::string name;
    std::string text;
    bool valid;
    int lo = 0, hi = 0;  // hi 0: packet 1 yields nothing
  };
  const Case cases[] = {
      {"empty", "", false},
      {"no stop", "0=30-30\n1=100-400", false},
      {"stop not an integer", "stop=eight", false},
      {"stop line with carriage return", "stop=8\r\n1=100-400", false},
      {"stop alone", "stop=3", true},
      {"signed stop", "stop=+3", true},
      {"carriage return on line 1", "stop=8\n1=100-400\r\n2=5-5", true},
      {"zero lower bound", "stop=8\n1=0-10", true},
      {"bare number", "stop=8\n1=50", true},
      {"bounds reversed", "stop=8\n1=10-5", true, 5, 10},
      {"malformed items skipped", "stop=8\n1=x,7-7,1-2-3", true, 7, 8},
      {"line 0 at the limit", "stop=8\n0=16350-16350", true},
      {"line 0 range reaching the limit", "stop=8\n0=100-16351", true},
      {"line 0 above the limit", "stop=8\n0=16351-16351", false},
      {"line 0 range above the limit", "stop=8\n0=100-16352", false},
      {"line 0 beyond the length field", "stop=8\n0=70000-70000", false},
      {"only the first size of line 0 counts", "stop=8\n0=30-30,20000-20000", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = PaddingFactory::New(c.text);
    EXPECT_EQ(f != nullptr, c.valid);
    if (!f) continue;
    auto sizes = f->GenerateRecordPayloadSizes(1);
    if (c.hi == 0) {
      EXPECT_TRUE(sizes.empty());
      continue;
    }
    for (int round = 0; round < 50; ++round) {
      sizes = f->GenerateRecordPayloadSizes(1);
      ASSERT_EQ(sizes.size(), 1u);
      EXPECT_GE(sizes[0], c.lo);
      EXPECT_LT(sizes[0], c.hi);
    }
  }
}

TEST(AnyTLSPaddingFactory, Md5IdentifiesTheText) {
  auto a = PaddingFactory::New(kDefaultScheme);
  auto b = PaddingFactory::New(std::string(kDefaultScheme));
  auto c = PaddingFactory::New(std::string(kDefaultScheme) + "\n");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->Md5(), b->Md5());
  EXPECT_NE(a->Md5(), c->Md5());
  EXPECT_EQ(a->Md5().size(), 32u);
  EXPECT_EQ(PaddingFactory::New("stop=1")->Md5(), "0f90ac628ea5d808d36a6522a492d7b6");
}

TEST(AnyTLSPaddingScheme, InvalidUpdateKeepsTheScheme) {
  Scheme s;
  const std::string before = s.Load()->Md5();
  EXPECT_FALSE(s.UpdatePaddingScheme("1=100-400"));
  EXPECT_EQ(s.Load()->Md5(), before);
  EXPECT_TRUE(s.UpdatePaddingScheme("stop=2\n0=10-10"));
  EXPECT_EQ(s.Load()->Stop(), 2u);
  EXPECT_EQ(s.Load()->AuthPaddingLength(), 10);
}

}  // namespace
}  // namespace tarsel::transport::anytls::padding
