// A real NerovikCore with "openvpn" lines: curl through its mixed port reaches nginx on the
// tunnel addresses (IPv4 and IPv6) of Debian's openvpn server, which runs in a namespace of the
// test, over UDP and TCP with a cipher of each family.
#include <gtest/gtest.h>

#include <optional>

#include "bridge/test_client.h"
#include "support/netns.h"
#include "support/nginx_server.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "transport/openvpn/openvpn_server_for_test.h"

namespace tarsel::bridge {
namespace {

namespace nt = nerovik::testing;
namespace ovpn = transport::openvpn;
using testing::CoreClient;
using testing::Json;
using testing::LinesClientConfig;
using testing::StartWithConfig;

TEST(OpenVPNE2E, CurlThroughTheMixedPortReachesNginxBehindTheServer) {
  if (std::string why = nt::NetNamespace::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (nt::FindProgram("openvpn").empty() || nt::FindProgram("nginx").empty())
    GTEST_SKIP() << "openvpn or nginx is not installed";
  struct Line {
    const char* name;
    bool udp;
    const char* cipher;
  };
  const Line lines[] = {{"udp-gcm", true, "AES-256-GCM"},
                        {"udp-chacha", true, "CHACHA20-POLY1305"},
                        {"tcp-gcm", false, "AES-256-GCM"},
                        {"tcp-cbc", false, "AES-256-CBC"}};
  for (const Line& line : lines) {
    SCOPED_TRACE(line.name);
    nt::TempDir dir("nv-openvpn-e2e");
    ovpn::MakeCA(dir);
    dir.Write("file.txt", std::string(300 * 1024, 'o'));
    nt::NetNamespace ns("ovpne2e");
    const auto link = ns.LinkToHost();
    ovpn::ClientConfig keys;
    auto args =
        ovpn::ServerArgs(dir, link.inside_ip, line.udp, ovpn::Protection::kTLSCrypt, false, keys);
    args.insert(args.end(), {"--server-ipv6", "fd00:8::/64"});
    nt::PeerProcess server = ns.Start(args, {dir.File("server.out"), {}});
    ASSERT_TRUE(ovpn::WaitServerUp(dir)) << ovpn::Slurp(dir.File("server.log"));
    std::optional<nt::NginxServer> nginx, nginx6;
    {
      nt::NetNamespace::Entered inside(ns);
      nginx.emplace(nt::NginxOptions{.root = dir.Path(), .host = "0.0.0.0"});
      ASSERT_TRUE(nginx->Ready()) << nginx->ErrorLog();
      nginx6.emplace(nt::NginxOptions{.root = dir.Path(), .host = "[::]"});
      ASSERT_TRUE(nginx6->Ready()) << nginx6->ErrorLog();
    }
    const Json proxy{{"name", line.name},
                     {"type", "openvpn"},
                     {"server", link.inside_ip},
                     {"port", 1194},
                     {"proto", line.udp ? "udp" : "tcp"},
                     {"data-ciphers", Json::array({line.cipher})},
                     {"auth", "SHA256"},
                     {"ca", ovpn::Slurp(dir.File("ca.crt"))},
                     {"cert", ovpn::Slurp(dir.File("client.crt"))},
                     {"key", ovpn::Slurp(dir.File("client.key"))},
                     {"tls-crypt", keys.TLSCrypt}};
    nt::TempDir home("nv-openvpn-e2e-core");
    CoreClient core(NEROVIK_CORE_PATH);
    ASSERT_TRUE(core.Connected());
    const uint16_t mixed = nt::FreePort();
    ASSERT_EQ(StartWithConfig(core, home.Path(), LinesClientConfig(mixed, Json::array({proxy}))),
              "");
    ASSERT_TRUE(nt::WaitTcpListening(mixed));
    const std::string via = "127.0.0.1:" + std::to_string(mixed);
    for (const std::string& url :
         {"http://10.8.0.1:" + std::to_string(nginx->Port()) + "/file.txt",
          "http://[fd00:8::1]:" + std::to_string(nginx6->Port()) + "/file.txt"}) {
      SCOPED_TRACE(url);
      EXPECT_EQ(nt::Shell("curl -s -m 20 -o /dev/null -w '%{size_download}' --socks5-hostname " +
                          via + " " + url),
                std::to_string(300 * 1024))
          << ovpn::Slurp(dir.File("server.log"));
      EXPECT_EQ(nt::Shell("curl -s -m 20 -o /dev/null -w '%{size_download}' -x http://" + via +
                          " " + url),
                std::to_string(300 * 1024));
    }
    EXPECT_EQ(core.Call("stopListener"), true);
  }
}

}  // namespace
}  // namespace tarsel::bridge
