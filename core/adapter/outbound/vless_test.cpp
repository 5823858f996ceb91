// Building "vless" entries: the checks of the constructor, the UDP encoding it picks and the
// warning for an entry that exposes its user id.
#include <gtest/gtest.h>

#include "adapter/outbound/entry_for_test.h"
#include "adapter/outbound/register.h"
#include "adapter/parser.h"
#include "common/convert/base64.h"
#include "common/net/conn/run_for_test.h"
#include "common/structure/value.h"
#include "context/cancel/context.h"
#include "log/log.h"
#include "transport/vless/encryption/server_instance.h"

namespace tarsel::adapter::outbound {
namespace {

auto BuildVlessEntry(const std::string& extra) {
  return ParseEntryForTest(
      R"({"name":"v","type":"vless","server":"example.com","port":443,"uuid":"u")" + extra + "}");
}

TEST(VlessEntry, ConstructorChecks) {
  const std::string reality =
      R"("reality-opts":{"public-key":"SdQmg4ihPyCmVgtvwXFSyf6qr7EvEcWdZf6HSUkvfXo","short-id":"01"})";
  struct Case {
    std::string extra;
    std::string want;  // empty: builds
  };
  const Case cases[] = {
      {"", ""},
      {R"(,"flow":"none")", ""},  // shorter than 16 characters: ignored
      {R"(,"flow":"xtls-rprx-direct-x")", "unsupported xtls flow type: xtls-rprx-direct"},
      {R"(,"encryption":"none")", ""},
      {R"(,"encryption":"mlkem768x25519plus.native.1rtt.key")",
       "vless example.com:443: failed to use encryption: empty nfsPKeysBytes"},
      {"," + reality, "REALITY requires TLS"},
      {R"(,"tls":true,"shadow-tls-opts":{"password":"x"},)" + reality,
       "security modes are mutually exclusive: ShadowTLS, REALITY"},
      {R"(,"tls":true,"client-fingerprint":"chrome",)" + reality, ""},
      {R"(,"network":"xhttp")", ""},
      {R"(,"network":"xhttp","alpn":["h3"])", ""},  // HTTP/3 fails at dial time
      {R"(,"network":"xhttp","xhttp-opts":{"mode":"stream-down"})",
       "xhttp mode stream-down is not implemented yet"},
      {R"(,"network":"xhttp","xhttp-opts":{"mode":"stream-one","download-settings":{"server":"b"}})",
       "xhttp mode \"stream-one\" cannot be used with download-settings"},
      {R"(,"tls":true,"network":"xhttp","xhttp-opts":{"download-settings":{"tls":false}},)" +
           reality,
       "xhttp download-settings: REALITY requires TLS"},
      {R"(,"tls":true,"network":"xhttp","xhttp-opts":{"download-settings":{"tls":false}},)"
       R"("shadow-tls-opts":{"password":"x","version":3})",
       "xhttp download-settings: ShadowTLS requires TLS"},
      // The download side's own layer options, parsed again; absent ones are the upload side's.
      {R"(,"tls":true,"network":"xhttp","xhttp-opts":{"download-settings":{)" + reality + "}}", ""},
      {R"(,"network":"xhttp","xhttp-opts":{"download-settings":{)" + reality + "}}",
       "xhttp download-settings: REALITY requires TLS"},
      {R"(,"tls":true,"network":"xhttp","xhttp-opts":{"download-settings":{)"
       R"("reality-opts":{"public-key":"short"}}})",
       "invalid REALITY public key"},
      {R"(,"tls":true,"network":"xhttp","xhttp-opts":{"download-settings":{)"
       R"("shadow-tls-opts":{"password":"x"}}},)" +
           reality,
       "xhttp download-settings security modes are mutually exclusive: ShadowTLS, REALITY"},
      {R"(,"tls":true,"network":"xhttp","xhttp-opts":{"download-settings":{)"
       R"("restls-opts":{"password":"x","version-hint":"tls13"}}})",
       "xhttp download-settings: restls: protocol not supported by this build"},
      {R"(,"tls":true,"network":"xhttp","xhttp-opts":{"download-settings":{)"
       R"("jls-opts":{"username":"u"}}})",
       "'jls-opts' has unset fields: password"},
      {R"(,"tls":true,"network":"xhttp","xhttp-opts":{"download-settings":{)"
       R"("jls-opts":{"username":"u","password":"p"}}})",
       ""},
      {R"(,"tls":true,"network":"xhttp","xhttp-opts":{"download-settings":{"tls":false,)"
       R"("jls-opts":{"username":"u","password":"p"}}})",
       "xhttp download-settings: JLS requires TLS"},
      {R"(,"jls-opts":{"username":"u","password":"p"})", "JLS requires TLS"},
      {R"(,"tls":true,"jls-opts":{"username":"u","password":"p"},"network":"ws")", ""},
      {R"(,"network":"xhttp","xhttp-opts":{"reuse-settings":{"max-concurrency":"abc"}})",
       "invalid max-concurrency: strconv.ParseInt: parsing \"abc\": invalid syntax"},
      {R"(,"shadow-tls-opts":{"password":"x"})", "ShadowTLS requires TLS"},
      {R"(,"tls":true,"shadow-tls-opts":{"password":"x","version":3})", ""},
      {R"(,"tls":true,"network":"grpc","grpc-opts":{"grpc-service-name":"svc"})", ""},
      {R"(,"network":"h2","tls":true)", ""},
      {R"(,"network":"http","http-opts":{"method":"GET","path":["/a"]})", ""},
  };
  for (const Case& c : cases) {
    auto built = BuildVlessEntry(c.extra);
    if (c.want.empty()) {
      EXPECT_TRUE(built.ok()) << c.extra << ": " << built.error().text();
    } else {
      ASSERT_FALSE(built.ok()) << c.extra;
      EXPECT_EQ(built.error().text(), c.want) << c.extra;
    }
  }
}

// HTTP/3 is chosen by "alpn" ["h3"] alone; its two checks fail every dial before any packet.
TEST(VlessEntry, XhttpOverHttp3DialChecks) {
  const std::string reality =
      R"("reality-opts":{"public-key":"SdQmg4ihPyCmVgtvwXFSyf6qr7EvEcWdZf6HSUkvfXo","short-id":"01"})";
  struct Case {
    std::string extra, want;
  };
  const Case cases[] = {
      {R"(,"network":"xhttp","alpn":["h3"])",
       "example.com:443 connect error: xhttp HTTP/3 requires TLS"},
      {R"(,"tls":true,"network":"xhttp","alpn":["h3"],)" + reality,
       "example.com:443 connect error: xhttp HTTP/3 does not support REALITY"},
      {R"(,"tls":true,"network":"xhttp","alpn":["h3"],"shadow-tls-opts":{"password":"x"})",
       "example.com:443 connect error: xhttp HTTP/3 does not support ShadowTLS"},
  };
  for (const auto& c : cases) {
    auto built = BuildVlessEntry(c.extra);
    ASSERT_TRUE(built.ok()) << built.error().text();
    boost::asio::io_context ioc;
    auto m = std::make_shared<constant::Metadata>();
    m->NetWork = constant::TCP;
    m->Host = "example.org";
    m->DstPort = 80;
    auto dialed = common::net::conn::RunTask(
        ioc, (*built)->DialContext(context::cancel::Context::Background(), m));
    ASSERT_FALSE(dialed.ok());
    EXPECT_EQ(dialed.error().text(), c.want);
  }
}

TEST(VlessEntry, PacketOptionsPickOneUdpEncoding) {
  struct Case {
    std::string extra;
    bool xudp;  // else packet-addr
  };
  const Case cases[] = {
      {"", true},
      {R"(,"xudp":false)", true},
      {R"(,"packet-addr":true)", false},
      {R"(,"packet-addr":true,"xudp":true)", true},
      {R"(,"packet-encoding":"packet","xudp":true)", false},
      {R"(,"packet-encoding":"packetaddr")", false},
      {R"(,"packet-encoding":"xudp")", true},
  };
  for (const Case& c : cases) {
    RegisterProxyTypes();
    auto entry = common::structure::FromJSON(
        R"({"name":"v","type":"vless","server":"example.com","port":443,"uuid":"u")" + c.extra +
        "}");
    ASSERT_TRUE(entry.ok());
    auto built = ParseProxy(*entry);
    ASSERT_TRUE(built.ok()) << built.error().text();
    EXPECT_EQ((*built)->ProxyInfo().XUDP, c.xudp) << c.extra;
  }
}

// The user id is the whole credential: an entry that sends it in the clear (no TLS, no VLESS
// encryption) or to any server that answers (skip-cert-verify) logs one warning when built;
// the others none.
TEST(VlessEntry, WarnsOnceOfAnExposedUserId) {
  auto server = transport::vless::encryption::NewServer(
      "mlkem768x25519plus.native.600s.AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA");
  ASSERT_TRUE(server.ok()) << server.error().text();
  const std::vector<uint8_t> key = (*server)->PublicKeys()[0];
  const std::string encryption = "mlkem768x25519plus.native.0rtt." +
                                 common::convert::EncodeBase64(common::convert::kRawURLEncoding,
                                                               std::string(key.begin(), key.end()));
  struct Case {
    std::string name, extra;
    std::string warning;  // empty: none
  };
  const Case cases[] = {
      {"plain", "", "sends its user id without TLS or encryption"},
      {"plain-none", R"(,"encryption":"none")", "sends its user id without TLS or encryption"},
      {"tls", R"(,"tls":true)", ""},
      {"tls-unchecked", R"(,"tls":true,"skip-cert-verify":true)",
       "skips the server certificate check: its user id goes to whoever answers"},
      {"encrypted", R"(,"encryption":")" + encryption + "\"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log::Subscription events = log::Subscribe();
    RegisterProxyTypes();
    auto entry = common::structure::FromJSON(R"({"name":")" + c.name +
                                             R"(","type":"vless","server":"example.com",)"
                                             R"("port":443,"uuid":"u")" +
                                             c.extra + "}");
    ASSERT_TRUE(entry.ok());
    ASSERT_TRUE(ParseProxy(*entry).ok());
    // Events reach subscribers from the log's own task: collect the entry's lines a while.
    std::vector<std::string> lines;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) {
      if (auto e = events->ReceiveFor(std::chrono::milliseconds(50));
          e && e->Payload.starts_with("[Vless] " + c.name + " "))
        lines.push_back(e->Payload);
    }
    log::UnSubscribe(events);
    if (c.warning.empty()) {
      EXPECT_TRUE(lines.empty()) << lines.front();
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], "[Vless] " + c.name + " " + c.warning);
    }
  }
}

}  // namespace
}  // namespace tarsel::adapter::outbound
