// Building "tuic" entries: the checks of the constructor and the values it derives.
#include "adapter/outbound/tuic.h"

#include <gtest/gtest.h>

#include "adapter/outbound/register.h"
#include "adapter/parser.h"
#include "common/structure/value.h"

namespace tarsel::adapter::outbound {
namespace {

const char* const kTuicUuid = "01020304-0506-0708-090a-0b0c0d0e0f10";

auto BuildTuicEntry(const std::string& extra) {
  RegisterProxyTypes();
  auto entry = common::structure::FromJSON(
      R"({"name":"t","type":"tuic","server":"example.com","port":443,"password":"p")" + extra +
      "}");
  EXPECT_TRUE(entry.ok());
  return ParseProxy(*entry);
}

TEST(TuicEntry, ConstructorChecks) {
  struct Case {
    std::string extra;
    std::string want;  // empty: builds
  };
  const Case cases[] = {
      {std::string(R"(,"uuid":")") + kTuicUuid + "\"", ""},
      {R"(,"uuid":"not-a-uuid")", "invalid uuid"},
      {"", "invalid uuid"},
      {std::string(R"(,"token":"t","uuid":")") + kTuicUuid + "\"", ""},
      // Version 4 needs no UUID.
      {R"(,"token":"t")", ""},
  };
  for (const Case& c : cases) {
    auto built = BuildTuicEntry(c.extra);
    if (c.want.empty()) {
      EXPECT_TRUE(built.ok()) << c.extra << ": " << built.error().text();
    } else {
      ASSERT_FALSE(built.ok()) << c.extra;
      EXPECT_EQ(built.error().text(), c.want) << c.extra;
    }
  }
}

TEST(TuicEntry, DerivedSettings) {
  struct Case {
    const char* name;
    int max_datagram_frame_size;
    int max_open_streams;
    std::string relay_mode;
    uint64_t frame;
    size_t client_udp;
    int64_t pool_streams;
    uint64_t quic_streams;
    transport::tuic::v5::UdpRelayMode mode;
  };
  using Mode = transport::tuic::v5::UdpRelayMode;
  const Case cases[] = {
      {"defaults", 0, 0, "", 1281, 1168, 90, 110, Mode::kNative},
      {"large frame clamped", 2000, 50, "quic", 1400, 1168, 50, 55, Mode::kQuic},
      {"upper-case mode is native", 0, 1, "QUIC", 1281, 1168, 1, 2, Mode::kNative},
  };
  for (const Case& c : cases) {
    TuicOption o;
    o.Name = "t";
    o.Server = "example.com";
    o.Port = 443;
    o.UUID = kTuicUuid;
    o.MaxDatagramFrameSize = c.max_datagram_frame_size;
    o.MaxOpenStreams = c.max_open_streams;
    o.UdpRelayMode = c.relay_mode;
    auto t = NewTuic(o);
    ASSERT_TRUE(t.ok()) << c.name << ": " << t.error().text();
    const TuicSettings& s = (*t)->Settings();
    EXPECT_EQ(s.Quic.max_datagram_frame_size, c.frame) << c.name;
    EXPECT_EQ(s.ClientV5.MaxUdpRelayPacketSize, c.client_udp) << c.name;
    EXPECT_EQ(s.ClientV5.MaxOpenStreams, c.pool_streams) << c.name;
    EXPECT_EQ(s.Quic.max_streams_bidi, c.quic_streams) << c.name;
    EXPECT_EQ(s.ClientV5.UdpRelayMode, c.mode) << c.name;
    EXPECT_EQ(s.Quic.keep_alive, std::chrono::seconds(10)) << c.name;
    EXPECT_EQ(s.ClientV5.Uuid[0], 1) << c.name;
    EXPECT_EQ(s.TLS->NextProtos, std::vector<std::string>{"h3"}) << c.name;
  }
}

}  // namespace
}  // namespace tarsel::adapter::outbound
