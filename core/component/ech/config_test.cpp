#include "component/ech/config.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"

namespace tarsel::component::ech {
namespace {

TEST(ECHConfigTest, EachDialGetsItsOwnCopy) {
  boost::asio::io_context ioc;
  auto shared = std::make_shared<ca::TLSConfig>();
  shared->ServerName = "hidden.example";
  // No ECH: the configuration itself.
  auto same = common::net::conn::RunTask(ioc, ClientHandleUTLS(nullptr, nullptr, shared));
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, shared);

  // The source is asked with the configuration's server name.
  std::string asked;
  auto source = std::make_shared<Config>();
  source->GetEncryptedClientHelloConfigList =
      [&asked](context::cancel::ContextPtr,
               std::string name) -> boost::asio::awaitable<Result<std::vector<uint8_t>>> {
    asked = name;
    co_return std::vector<uint8_t>{0, 0};
  };
  auto copy = common::net::conn::RunTask(ioc, ClientHandleUTLS(nullptr, source, shared));
  ASSERT_TRUE(copy);
  EXPECT_NE(*copy, shared);
  EXPECT_EQ(asked, "hidden.example");
  EXPECT_EQ((*copy)->EncryptedClientHelloConfigList, (std::vector<uint8_t>{0, 0}));
  EXPECT_TRUE(shared->EncryptedClientHelloConfigList.empty());

  const Error lookup = Error::New("couldn't find ech");
  source->GetEncryptedClientHelloConfigList = [lookup](context::cancel::ContextPtr, std::string)
      -> boost::asio::awaitable<Result<std::vector<uint8_t>>> { co_return lookup; };
  auto failed = common::net::conn::RunTask(ioc, ClientHandleUTLS(nullptr, source, shared));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "resolve ECH config error: couldn't find ech");
  EXPECT_TRUE(Is(failed.error(), lookup));
}

}  // namespace
}  // namespace tarsel::component::ech
