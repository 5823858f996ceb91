// Building "shadowquic" entries: the values the constructor derives from the option record.
#include "adapter/outbound/shadowquic.h"

#include <gtest/gtest.h>

#include "component/quic_wire/version.h"

namespace tarsel::adapter::outbound {
namespace {

ShadowQuicOption SqEntry() {
  ShadowQuicOption o;
  o.Name = "s";
  o.Server = "example.com";
  o.Port = 443;
  o.Username = "alice";
  o.Password = "secret";
  return o;
}

TEST(ShadowQuicEntry, Defaults) {
  auto built = NewShadowQuic(SqEntry());
  ASSERT_TRUE(built.ok()) << built.error().text();
  const ShadowQuicSettings& s = (*built)->Settings();
  EXPECT_EQ(s.Quic.version, component::quic_wire::kVersion1);
  EXPECT_EQ(s.Quic.max_datagram_frame_size, 1400u);
  EXPECT_EQ(s.Quic.max_streams_bidi, 1024u);
  EXPECT_EQ(s.Quic.max_streams_uni, 1024u);
  EXPECT_EQ(s.Quic.keep_alive, transport::quic::Duration(0));
  EXPECT_FALSE(s.Quic.early_data);
  EXPECT_NE(s.Quic.hello_proof, nullptr);
  EXPECT_EQ(s.TLS->ClientSessionCache, nullptr);
  EXPECT_EQ(s.TLS->ServerName, "example.com");
  EXPECT_EQ(s.TLS->NextProtos, std::vector<std::string>{"h3"});
  EXPECT_EQ(s.Client.CWND, 32);
  EXPECT_EQ(s.Client.SendBPS, 0u);
  EXPECT_EQ(s.Address, "example.com:443");
}

TEST(ShadowQuicEntry, DerivedSettings) {
  ShadowQuicOption o = SqEntry();
  o.SNI = "front.test";
  o.QUICVersions = {"v2", "v1"};
  o.KeepAliveInterval = -5;
  o.ZeroRTT = true;
  o.Up = "100";
  o.Down = "50 Mbps";
  o.CWND = 64;
  o.CongestionController = "cubic";
  o.UDPOverStream = true;
  auto built = NewShadowQuic(o);
  ASSERT_TRUE(built.ok()) << built.error().text();
  const ShadowQuicSettings& s = (*built)->Settings();
  EXPECT_EQ(s.Quic.version, component::quic_wire::kVersion2);
  EXPECT_EQ(s.Quic.keep_alive, transport::quic::Duration(0));
  EXPECT_TRUE(s.Quic.early_data);
  EXPECT_NE(s.TLS->ClientSessionCache, nullptr);
  EXPECT_EQ(s.TLS->ServerName, "front.test");
  EXPECT_EQ(s.Client.SendBPS, 12500000u);
  EXPECT_EQ(s.Client.ReceiveBPS, 6250000u);
  EXPECT_EQ(s.Client.CWND, 64);
  EXPECT_EQ(s.Client.CongestionController, "cubic");
  EXPECT_TRUE(s.Client.UDPOverStream);

  o.KeepAliveInterval = 1500;
  built = NewShadowQuic(o);
  ASSERT_TRUE(built.ok());
  EXPECT_EQ((*built)->Settings().Quic.keep_alive, std::chrono::milliseconds(1500));
}

}  // namespace
}  // namespace tarsel::adapter::outbound
