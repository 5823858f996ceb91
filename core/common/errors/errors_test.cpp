#include "common/errors/errors.h"

#include <gtest/gtest.h>

#include "common/errors/result.h"

namespace tarsel {
namespace {

const Error kLoopback = Error::New("reject loopback connection");

TEST(Error, IdentitySurvivesWrappingAtAnyDepth) {
  Error e = Errorf("%w to: %s", kLoopback, "1.1.1.1:443");
  EXPECT_EQ(e.text(), "reject loopback connection to: 1.1.1.1:443");
  e = Wrap(e, "dial DIRECT");
  e = Errorf("[TCP] %v", e);  // %v prints without wrapping
  EXPECT_FALSE(Is(e, kLoopback));

  Error wrapped = Wrap(Errorf("%w to: %s", kLoopback, "x"), "outer");
  EXPECT_TRUE(Is(wrapped, kLoopback));
  EXPECT_EQ(wrapped.text(), "outer: reject loopback connection to: x");
  EXPECT_FALSE(Is(wrapped, Error::New("reject loopback connection")));  // same text, other error
}

TEST(Error, JoinDropsEmptyErrorsAndKeepsEachReachable) {
  Error a = Error::New("a failed"), b = Error::New("b failed");
  EXPECT_FALSE(Join({Error{}, Error{}}));
  Error joined = Join({a, Error{}, b});
  EXPECT_EQ(joined.text(), "a failed\nb failed");
  EXPECT_TRUE(Is(joined, a));
  EXPECT_TRUE(Is(joined, b));
  EXPECT_FALSE(Wrap(Error{}, "ctx"));
}

TEST(Result, HoldsValueOrError) {
  auto parse = [](int v) -> Result<int> {
    if (v < 0) return Errorf("negative: %d", v);
    return v * 2;
  };
  auto good = parse(4);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 8);
  EXPECT_FALSE(good.error());
  auto bad = parse(-1);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "negative: -1");
  EXPECT_EQ(bad.value_or(7), 7);
}

}  // namespace
}  // namespace tarsel
