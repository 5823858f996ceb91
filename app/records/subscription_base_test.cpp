#include "app/records/subscription_base.h"

#include <gtest/gtest.h>

namespace nerovik::records {
namespace {

TEST(SubscriptionBaseTest, RewritesOntoTheBase) {
  struct Case {
    const char* address;
    const char* base;
    const char* result;
  };
  const Case cases[] = {
      {"   ", "https://sub.example.com", ""},
      {"  https://a.example.com/s?token=t  ", "", "https://a.example.com/s?token=t"},
      {"/api/sub?token=t", "https://sub.example.com", "/api/sub?token=t"},
      {"https://a.example.com/s", "/just/a/path", "https://a.example.com/s"},
      {"https://a.example.com/s", "http://[bad", "https://a.example.com/s"},
      {"http://a.example.com:8080/api/v1/client/subscribe?token=abc#frag",
       "https://sub.example.com:8443",
       "https://sub.example.com:8443/api/v1/client/subscribe?token=abc#frag"},
      {"http://a.example.com:8080/s?token=abc", "https://sub.example.com",
       "https://sub.example.com:8080/s?token=abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ApplySubscriptionBase(c.address, c.base), c.result) << c.address << " on " << c.base;
  }
}

}  // namespace
}  // namespace nerovik::records
