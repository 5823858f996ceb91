// Every kind of share link a subscription carries, converted and then built into a proxy the way
// a provider does: the converter's entry and the adapter's decoder must agree on every key, or
// the line is lost from the user's list.
#include <gtest/gtest.h>

#include "adapter/convert/converter.h"
#include "adapter/outbound/register.h"
#include "adapter/parser.h"
#include "common/convert/base64.h"

namespace tarsel::adapter::convert {
namespace {

TEST(LinksToProxies, EveryConvertedLinkBuildsAProxy) {
  const std::string vmess_ws = common::convert::EncodeBase64(
      common::convert::kStdEncoding,
      R"({"v":"2","ps":"vm ws tls","add":"v.test","port":"443","id":"5f0e3a52-3c2a-4f0b-9a55-2a7c3d1f6e10","aid":"0","scy":"auto","net":"ws","type":"none","host":"cdn.test","path":"/vm","tls":"tls","sni":"v.test"})");
  const std::string vmess_grpc = common::convert::EncodeBase64(
      common::convert::kStdEncoding,
      R"({"v":"2","ps":"vm grpc","add":"v.test","port":443,"id":"5f0e3a52-3c2a-4f0b-9a55-2a7c3d1f6e10","aid":0,"net":"grpc","path":"svc","tls":"tls"})");
  const std::string vmess_tcp = common::convert::EncodeBase64(
      common::convert::kStdEncoding,
      R"({"v":"2","ps":"vm tcp","add":"v.test","port":"10086","id":"5f0e3a52-3c2a-4f0b-9a55-2a7c3d1f6e10","aid":"64","net":"tcp","type":"http","host":"h.test","path":"/"})");
  const std::string ssr_body =
      "s.test:8443:auth_aes128_md5:aes-256-cfb:tls1.2_ticket_auth:" +
      common::convert::EncodeBase64(common::convert::kRawURLEncoding, "pw") +
      "/?remarks=" + common::convert::EncodeBase64(common::convert::kRawURLEncoding, "ssr") +
      "&obfsparam=" + common::convert::EncodeBase64(common::convert::kRawURLEncoding, "cdn.test") +
      "&protoparam=";
  const std::string links[] = {
      "ss://aes-128-gcm:pw@s.test:8388#ss",
      "ssr://" + common::convert::EncodeBase64(common::convert::kRawURLEncoding, ssr_body),
      "ss://" +
          common::convert::EncodeBase64(common::convert::kRawURLEncoding,
                                        "chacha20-ietf-poly1305:pw") +
          "@s.test:8388/?plugin=obfs-local%3Bobfs%3Dhttp%3Bobfs-host%3Dcdn.test#ss obfs",
      "ss://" +
          common::convert::EncodeBase64(common::convert::kRawURLEncoding,
                                        "2022-blake3-aes-128-gcm:AAAAAAAAAAAAAAAAAAAAAA==") +
          "@s.test:8388#ss 2022",
      "vmess://" + vmess_ws,
      "vmess://" + vmess_grpc,
      "vmess://" + vmess_tcp,
      "vless://5f0e3a52-3c2a-4f0b-9a55-2a7c3d1f6e10@l.test:443?encryption=none&security=tls&"
      "type=ws&host=cdn.test&path=%2Fvl&sni=l.test&fp=chrome#vless ws",
      "vless://5f0e3a52-3c2a-4f0b-9a55-2a7c3d1f6e10@l.test:443?encryption=none&security=reality&"
      "pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&sid=ab&sni=www.example.com&fp=chrome&"
      "flow=xtls-rprx-vision&type=tcp#vless reality",
      "vless://5f0e3a52-3c2a-4f0b-9a55-2a7c3d1f6e10@l.test:443?encryption=none&security=tls&"
      "type=grpc&serviceName=svc#vless grpc",
      "trojan://pw@t.test:443?sni=t.test#trojan",
      "trojan://pw@t.test:443?type=ws&path=%2Fws&host=cdn.test#trojan ws",
      "hysteria2://pw@h.test:443?sni=h.test&obfs=salamander&obfs-password=o#hy2",
      "hysteria://h.test:443?auth=a&upmbps=10&downmbps=50&protocol=udp#hy",
      "tuic://5f0e3a52-3c2a-4f0b-9a55-2a7c3d1f6e10:pw@q.test:443?congestion_control=bbr&"
      "alpn=h3&sni=q.test#tuic",
      "anytls://pw@a.test:8443?sni=a.test#anytls",
      "socks5://u:p@k.test:1080#socks",
      "http://u:p@p.test:8080#http",
      "https://u:p@p.test:443#https",
  };
  adapter::outbound::RegisterProxyTypes();
  for (const std::string& link : links) {
    SCOPED_TRACE(link);
    Result<std::vector<common::structure::Value>> entries = ConvertsV2Ray(link);
    ASSERT_TRUE(entries.ok()) << entries.error().text();
    ASSERT_EQ(entries->size(), 1u);
    Result<std::shared_ptr<adapter::Proxy>> proxy = adapter::ParseProxy(entries->front());
    EXPECT_TRUE(proxy.ok()) << proxy.error().text();
  }
}

}  // namespace
}  // namespace tarsel::adapter::convert
