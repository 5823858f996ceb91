// An "ssh" line in the real core: curl through the mixed port reaches nginx through OpenSSH's
// sshd, with a pass-phrase key given as a file in the home directory and with a password;
// through another line's tunnel (a SOCKS5 line to microsocks, named as "dialer-proxy"); a line
// whose pinned host key is not the server's, or whose tunnel is refused, carries nothing, while
// the right lines beside them keep working.
#include <gtest/gtest.h>

#include <random>

#include "bridge/test_client.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/sshd_server.h"
#include "support/temp_dir.h"

namespace {

using nerovik::testing::NginxServer;
using nerovik::testing::Shell;
using nerovik::testing::SshdServer;
using nerovik::testing::TempDir;
using nerovik::testing::WaitTcpListening;
using tarsel::bridge::testing::CoreClient;
using tarsel::bridge::testing::Json;

// One core serves five SSH lines in a select group, and the test switches the group from line to
// line. Each line fetches the same file twice, and the result is compared with what nginx holds.
TEST(SshCore, CurlThroughTheMixedPortReachesNginxThroughSshd) {
  if (auto why = SshdServer::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  TempDir www("nv-ssh-www");
  // 300 * 1024 = 307200 letters from a generator with a fixed seed, so each run serves the same
  // bytes and a transfer that is cut short cannot compare equal.
  std::string body(300 * 1024, '\0');
  std::mt19937 rng(5);
  for (auto& c : body)
    c = static_cast<char>('a' + rng() % 26);
  www.Write("file", body);
  NginxServer nginx({.root = www.Path()});
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();
  SshdServer sshd({.keyboard_interactive = false});
  ASSERT_TRUE(sshd.Ready()) << sshd.Log();

  TempDir home("nv-ssh-home");
  sshd.MakeClientKey("client", "-t ed25519 -N secret", true);
  // The line names its key as the bare file name "id_client", so the key has to lie in the
  // directory that initDrayl gets as "home-dir".
  home.Write("id_client", sshd.Dir().Read("client"));
  CoreClient core(NEROVIK_CORE_PATH);
  ASSERT_TRUE(core.Connected()) << "the core did not connect";
  ASSERT_EQ(core.Call("initDrayl", Json{{"home-dir", home.Path()}}.dump()), true);

  const Json base = {{"type", "ssh"},
                     {"server", "127.0.0.1"},
                     {"port", sshd.Port()},
                     {"username", sshd.User()},
                     {"host-key", Json::array({sshd.HostKeyLine("ed25519")})},
                     {"host-key-algorithms", Json::array({"ssh-ed25519"})}};
  Json by_key = base;
  by_key["name"] = "ssh-key";
  by_key["private-key"] = "id_client";
  by_key["private-key-passphrase"] = "secret";
  Json by_password = base;
  by_password["name"] = "ssh-password";
  by_password["password"] = sshd.Password();
  // Differs from the working password line in its pin alone: the ecdsa key is pinned while the
  // algorithms taken from the base admit ssh-ed25519 alone, so the key sshd presents cannot match.
  Json wrong_pin = by_password;
  wrong_pin["name"] = "ssh-wrong-pin";
  wrong_pin["host-key"] = Json::array({sshd.HostKeyLine("ecdsa")});

  // A SOCKS5 server that wants a login: a wrong one proves the SSH connection takes the tunnel.
  const uint16_t socks_port = nerovik::testing::FreePort();
  nerovik::testing::PeerProcess microsocks(
      {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(socks_port), "-u", "nv", "-P", "pw"});
  ASSERT_TRUE(microsocks.WaitListening(socks_port));
  const Json socks = {{"name", "socks"},    {"type", "socks5"}, {"server", "127.0.0.1"},
                      {"port", socks_port}, {"username", "nv"}, {"password", "pw"}};
  Json bad_socks = socks;
  bad_socks["name"] = "bad-socks";
  bad_socks["password"] = "not-pw";
  Json via_socks = by_password;
  via_socks["name"] = "ssh-via-socks";
  via_socks["dialer-proxy"] = "socks";
  // The SSH part is right here and the SOCKS5 password is wrong, so a fetch that succeeds would
  // mean the tunnel had been bypassed.
  Json via_bad_socks = by_password;
  via_bad_socks["name"] = "ssh-via-bad-socks";
  via_bad_socks["dialer-proxy"] = "bad-socks";

  const uint16_t mixed = nerovik::testing::FreePort();
  // "socks" and "bad-socks" are listed as proxies but not in the group, so traffic meets them just
  // as the dialer of another line. The MATCH rule sends every connection to the group.
  const Json config = {
      {"mixed-port", mixed},
      {"mode", "rule"},
      {"proxies",
       Json::array({by_key, by_password, wrong_pin, socks, bad_socks, via_socks, via_bad_socks})},
      {"proxy-groups",
       Json::array({Json{{"name", "Lines"},
                         {"type", "select"},
                         {"proxies", Json::array({"ssh-key", "ssh-password", "ssh-wrong-pin",
                                                  "ssh-via-socks", "ssh-via-bad-socks"})}}})},
      {"rule", Json::array({"MATCH,Lines"})}};
  ASSERT_EQ(core.Call("setupConfig", Json{{"config", config}}.dump()).get<std::string>(), "");
  ASSERT_EQ(core.Call("startListener"), true);
  ASSERT_TRUE(WaitTcpListening(mixed));
  const std::string proxy = "127.0.0.1:" + std::to_string(mixed);
  const std::string url = nginx.Url("/file");
  // "ssh-via-socks" comes after "ssh-wrong-pin" on purpose of coverage: it must work in a core
  // where a line has just failed.
  for (const std::string line :
       {"ssh-key", "ssh-password", "ssh-wrong-pin", "ssh-via-socks", "ssh-via-bad-socks"}) {
    SCOPED_TRACE(line);
    ASSERT_EQ(core.Call("changeProxy", Json{{"group-name", "Lines"}, {"proxy-name", line}}.dump())
                  .get<std::string>(),
              "");
    for (const std::string& how : {"-x http://" + proxy, "--socks5-hostname " + proxy}) {
      // -sS hides the progress meter but keeps errors, and 2>&1 puts them into the result, so a
      // failed fetch shows its reason. -m 20 ends a transfer that hangs.
      const std::string got = Shell("curl -sS -m 20 " + how + " '" + url + "' 2>&1");
      if (line == "ssh-wrong-pin" || line == "ssh-via-bad-socks") {
        EXPECT_NE(got, body) << how;
      } else {
        // Compared inside EXPECT_TRUE so that a failure prints at most 300 characters, not two
        // bodies of 300 KiB.
        EXPECT_TRUE(got == body) << how << ": " << got.substr(0, 300);
      }
    }
  }
  ASSERT_EQ(core.Call("stopListener"), true);
  // Equal bodies do not tell how a line logged in; sshd's log shows that both the key and the
  // password were really used.
  const std::string log = sshd.Log();
  EXPECT_NE(log.find("Accepted publickey"), std::string::npos) << log;
  EXPECT_NE(log.find("Accepted password"), std::string::npos) << log;
}

}  // namespace
