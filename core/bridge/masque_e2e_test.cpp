// A real NerovikCore with "masque" lines: curl through its mixed port reaches nginx behind the
// CONNECT-IP test server, which runs in a namespace of the test and hands the tunnel's packets
// to a TUN device there, over HTTP/3 and over HTTP/2; in the L4 proxy mode the same server
// relays each CONNECT to nginx itself.
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <optional>

#include "bridge/test_client.h"
#include "common/convert/base64.h"
#include "support/connect_ip/connect_ip_server.h"
#include "support/netns.h"
#include "support/nginx_server.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace tarsel::bridge {
namespace {

namespace nt = nerovik::testing;
using testing::CoreClient;
using testing::Json;
using testing::LinesClientConfig;
using testing::StartWithConfig;

// A new P-256 client key: SEC 1 DER, standard base64.
std::string MasqueE2EClientKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  unsigned char* der = nullptr;
  const int n = i2d_PrivateKey(key, &der);
  std::string text(reinterpret_cast<const char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  EVP_PKEY_free(key);
  return common::convert::EncodeBase64(common::convert::kStdEncoding, text);
}

// A TUN device inside `ns` on 10.77.0.1/24; the tunnel's client is 10.77.0.2.
int MasqueE2ETun(const nt::NetNamespace& ns, const std::string& name) {
  nt::NetNamespace::Entered inside(ns);
  const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  ifreq request{};
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
  if (::ioctl(fd, TUNSETIFF, &request) != 0) {
    ::close(fd);
    return -1;
  }
  ns.Run("ip addr add 10.77.0.1/24 dev " + name + " && ip link set " + name + " up");
  return fd;
}

TEST(MasqueE2E, CurlThroughTheMixedPortReachesNginxBehindTheServer) {
  if (std::string why = nt::NetNamespace::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (nt::FindProgram("nginx").empty()) GTEST_SKIP() << "nginx is not installed";
  for (const std::string network : {"h3", "h2", "h3-l4proxy"}) {
    SCOPED_TRACE(network);
    nt::TempDir dir("nv-masque-e2e");
    dir.Write("file.txt", std::string(300 * 1024, 'm'));
    nt::NetNamespace ns("masqe2e");
    const auto link = ns.LinkToHost();
    const int tun = MasqueE2ETun(ns, "nvmq" + std::to_string(::getpid() % 100000));
    ASSERT_GE(tun, 0);
    std::optional<nt::NginxServer> nginx;
    std::optional<nt::ConnectIpServer> server;
    {
      nt::NetNamespace::Entered inside(ns);
      nginx.emplace(nt::NginxOptions{.root = dir.Path(), .host = "0.0.0.0"});
      ASSERT_TRUE(nginx->Ready()) << nginx->ErrorLog();
      server.emplace(
          nt::ConnectIpServerOptions{.tun_fd = tun, .h2_tls = true, .host = link.inside_ip});
    }
    const Json proxy{{"name", "masque-" + network},
                     {"type", "masque"},
                     {"server", link.inside_ip},
                     {"port", network == "h2" ? server->H2Port() : server->H3Port()},
                     {"private-key", MasqueE2EClientKey()},
                     {"public-key", server->PublicKeyBase64()},
                     {"ip", "10.77.0.2"},
                     {"sni", "masque.test"},
                     {"network", network},
                     {"udp", true}};
    nt::TempDir home("nv-masque-e2e-core");
    CoreClient core(NEROVIK_CORE_PATH);
    ASSERT_TRUE(core.Connected());
    const uint16_t mixed = nt::FreePort();
    ASSERT_EQ(StartWithConfig(core, home.Path(), LinesClientConfig(mixed, Json::array({proxy}))),
              "");
    ASSERT_TRUE(nt::WaitTcpListening(mixed));
    const std::string via = "127.0.0.1:" + std::to_string(mixed);
    const std::string url = "http://10.77.0.1:" + std::to_string(nginx->Port()) + "/file.txt";
    // Two fetches at once through a tunnel that is not up yet: one bring-up serves both.
    const std::string fetch =
        "curl -s -m 20 -o /dev/null -w '%{size_download}\\n' -x http://" + via + " " + url;
    EXPECT_EQ(nt::Shell("(" + fetch + " & " + fetch + " & wait) | sort -u"),
              std::to_string(300 * 1024) + "\n");
    if (network == "h3-l4proxy") {
      // One CONNECT per fetch, all on one QUIC connection.
      EXPECT_EQ(server->Requests().size(), 2u);
      EXPECT_EQ(server->H3Connections(), 1);
    } else {
      EXPECT_EQ(server->Requests().size(), 1u);
    }
    EXPECT_EQ(nt::Shell("curl -s -m 20 -o /dev/null -w '%{size_download}' --socks5-hostname " +
                        via + " " + url),
              std::to_string(300 * 1024));
    EXPECT_EQ(core.Call("stopListener"), true);
    server.reset();
    ::close(tun);
  }
}

}  // namespace
}  // namespace tarsel::bridge
