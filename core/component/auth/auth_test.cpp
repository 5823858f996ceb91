#include "component/auth/auth.h"

#include <gtest/gtest.h>

namespace tarsel::component::auth {
namespace {

TEST(AuthTest, VerifiesStoredPasswordsExactly) {
  EXPECT_EQ(NewAuthenticator({}), nullptr);
  auto a = NewAuthenticator({{"alice", "first"}, {"bob", "pw"}, {"alice", "Secret"}});
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->Verify("alice", "Secret"));
  EXPECT_FALSE(a->Verify("alice", "first"));
  EXPECT_FALSE(a->Verify("alice", "secret"));
  EXPECT_FALSE(a->Verify("alice", "Secret2"));
  EXPECT_FALSE(a->Verify("carol", ""));
  EXPECT_EQ(a->Users(), (std::vector<std::string>{"alice", "bob", "alice"}));
  EXPECT_TRUE(AlwaysValid()->Verify("anyone", "anything"));
  EXPECT_TRUE(AlwaysValid()->Users().empty());
}

}  // namespace
}  // namespace tarsel::component::auth
