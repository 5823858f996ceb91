/*
 * Checks that a token opens only unchanged, in time, from its own address and under its own key.
 * The parameterized test makes one token per case, alters one condition and compares the outcome;
 * a separate test covers the key.
 */
#include "transport/quic/retry_token.h"

#include <gtest/gtest.h>

namespace tarsel::transport::quic {
namespace {

struct TokenCase {
  const char* name;
  std::string address;       // where the token comes back from
  std::chrono::seconds age;  // how long after issue
  int flip_byte;             // a byte changed in transit (-1: none)
  bool valid;
};

class RetryTokenCheck : public ::testing::TestWithParam<TokenCase> {};

TEST_P(RetryTokenCheck, OnlyTheUnchangedFreshTokenFromItsAddressOpens) {
  RetryTokens tokens;
  const std::vector<uint8_t> odcid = {1, 2, 3, 4, 5, 6, 7, 8};
  // The age is added to a captured time instead of waited for, so the expiry case takes no real
  // time.
  const auto issued = std::chrono::system_clock::now();
  auto token = tokens.Make(odcid, "127.0.0.1:4433", issued);
  if (GetParam().flip_byte >= 0) token[static_cast<size_t>(GetParam().flip_byte)] ^= 0x01;
  auto opened = tokens.Open(token, GetParam().address, issued + GetParam().age);
  EXPECT_EQ(opened.has_value(), GetParam().valid);
  if (opened) {
    EXPECT_EQ(*opened, odcid);
  }
}

// The token is 33 bytes: time in 0 to 7, length in 8, ID in 9 to 16, tag in 17 to 32. Flipping
// byte 7 shifts the time by just 1 ms, still within the limit, so the tag has to catch it.
INSTANTIATE_TEST_SUITE_P(
    Tokens, RetryTokenCheck,
    ::testing::Values(TokenCase{"Fresh", "127.0.0.1:4433", std::chrono::seconds(1), -1, true},
                      TokenCase{"OtherPort", "127.0.0.1:4434", std::chrono::seconds(1), -1, false},
                      TokenCase{"Expired", "127.0.0.1:4433", std::chrono::seconds(30), -1, false},
                      TokenCase{"TimeChanged", "127.0.0.1:4433", std::chrono::seconds(1), 7, false},
                      TokenCase{"IdChanged", "127.0.0.1:4433", std::chrono::seconds(1), 10, false},
                      TokenCase{"TagChanged", "127.0.0.1:4433", std::chrono::seconds(1), 20,
                                false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RetryTokenCheck, AnotherServersTokenDoesNotOpen) {
  RetryTokens ours, theirs;
  const auto now = std::chrono::system_clock::now();
  const std::vector<uint8_t> odcid = {9, 9, 9, 9, 9, 9, 9, 9};
  // Address, ID and time all match here; the two random keys are the only difference.
  EXPECT_FALSE(ours.Open(theirs.Make(odcid, "10.0.0.1:1", now), "10.0.0.1:1", now));
}

}  // namespace
}  // namespace tarsel::transport::quic
