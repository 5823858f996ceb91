// Which VLESS requests the server admits, and the response header in front of its first write.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "common/utils/uuid.h"
#include "listener/vless/response_conn.h"
#include "listener/vless/service.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"

namespace tarsel::listener::vless {
namespace {

namespace vl = transport::vless;

vl::UserID IdOf(const char* text) {
  vl::UserID id;
  const auto uuid = common::utils::UUIDMap(text);
  std::copy(uuid.begin(), uuid.end(), id.begin());
  return id;
}

TEST(VlessService, AdmitsKnownUsersWithTheirFlow) {
  const UserMap users = BuildUserMap({{"alice", "27a1a4a0-7f4b-4f2e-9b55-3b1c2a0e6d10", ""},
                                      {"bob", "bob", "xtls-rprx-vision"},
                                      {"carol", "bob", ""}});  // a later duplicate replaces
  struct Case {
    const char* name;
    const char* uuid;
    std::string flow;
    uint8_t command;
    std::string want;  // the user, or the refusal's text
  };
  const Case cases[] = {
      {"plain stream", "27a1a4a0-7f4b-4f2e-9b55-3b1c2a0e6d10", "", vl::kCommandTCP, "alice"},
      {"upper-case uuid text", "27A1A4A0-7F4B-4F2E-9B55-3B1C2A0E6D10", "", vl::kCommandUDP,
       "alice"},
      {"name-based uuid", "bob", "", vl::kCommandUDP, "carol"},
      {"unknown uuid", "00000000-0000-4000-8000-000000000009", "", vl::kCommandTCP,
       "unknown UUID: 00000000-0000-4000-8000-000000000009"},
      {"flow the user lacks", "27a1a4a0-7f4b-4f2e-9b55-3b1c2a0e6d10", "xtls-rprx-vision",
       vl::kCommandTCP, "flow mismatch: expected none, but got xtls-rprx-vision"},
      {"mux", "27a1a4a0-7f4b-4f2e-9b55-3b1c2a0e6d10", "", vl::kCommandMux, "alice"},
      {"command 9", "27a1a4a0-7f4b-4f2e-9b55-3b1c2a0e6d10", "", 9, "unknown command: 9"},
  };
  for (const Case& c : cases) {
    vl::Request request;
    request.id = IdOf(c.uuid);
    request.addons.Flow = c.flow;
    request.command = c.command;
    Result<UserEntry> got = Admit(users, request);
    EXPECT_EQ(got ? got->name : got.error().text(), c.want) << c.name;
  }

  const UserMap vision_users = BuildUserMap({{"dave", "dave", "xtls-rprx-vision"}});
  vl::Request udp;
  udp.id = IdOf("dave");
  udp.addons.Flow = "xtls-rprx-vision";
  udp.command = vl::kCommandUDP;
  EXPECT_EQ(Admit(vision_users, udp).error().text(), "xtls-rprx-vision flow does not support UDP");
  udp.addons.Flow = "xtls-rprx-vision-udp443";
  EXPECT_EQ(Admit(vision_users, udp).error().text(),
            "flow mismatch: expected xtls-rprx-vision, but got xtls-rprx-vision-udp443");
}

TEST(VlessResponseConn, PutsTheHeaderInFrontOfTheFirstWriteOnly) {
  boost::asio::io_context ioc;
  auto mem =
      std::make_shared<transport::shadowsocks::crypto::MemoryConn>(ioc, std::vector<uint8_t>{});
  ResponseConn c(mem);
  EXPECT_FALSE(c.WriterReplaceable());
  common::net::conn::RunTask(ioc, [&]() -> common::net::conn::Task<void> {
    auto w = co_await c.Write(common::net::conn::Bytes("ab"));
    EXPECT_EQ(w.n, 2u);
    co_await c.Write(common::net::conn::Bytes("cd"));
  }());
  ASSERT_EQ(mem->writes.size(), 2u);
  EXPECT_EQ(mem->writes[0], (std::vector<uint8_t>{0, 0, 'a', 'b'}));
  EXPECT_EQ(mem->writes[1], (std::vector<uint8_t>{'c', 'd'}));
  EXPECT_TRUE(c.WriterReplaceable());
}

}  // namespace
}  // namespace tarsel::listener::vless
