#include <gtest/gtest.h>

#include "adapter/convert/test_entries_for_test.h"
#include "common/convert/base64.h"
#include "log/log.h"

namespace tarsel::adapter::convert {
namespace {

using namespace testing;

std::string VMessJSON(std::string_view object) {
  return "vmess://" + common::convert::EncodeBase64(common::convert::kStdEncoding, object);
}

TEST(VMessJSONForm, Fields) {
  ExpectFields({
      {VMessJSON(R"({"ps":"V","add":"v.test","port":"443","id":"uuid","aid":2,"scy":"aes-128-gcm",
                     "sni":"sni.test","net":"WS","path":"/chat?ed=2048","host":"h","tls":"TLS",
                     "alpn":"h2,http/1.1"})"),
       {{"name", "V"},
        {"type", "vmess"},
        {"server", "v.test"},
        {"port", "443"},
        {"uuid", "uuid"},
        {"alterId", "2"},
        {"cipher", "aes-128-gcm"},
        {"servername", "sni.test"},
        {"udp", "true"},
        {"xudp", "true"},
        {"tls", "true"},
        {"skip-cert-verify", "false"},
        {"alpn", "[h2,http/1.1]"},
        {"network", "ws"},
        {"ws-opts/path", "/chat"},
        {"ws-opts/max-early-data", "2048"},
        {"ws-opts/early-data-header-name", "Sec-WebSocket-Protocol"},
        {"ws-opts/headers", "{Host=h}"}}},
      // Numbers stay numbers (floating point), absent keys are null, "aid" defaults to 0.
      {VMessJSON(R"({"ps":"N","add":"1.2.3.4","port":8080,"net":"tcp","tls":"none"})"),
       {{"port", "8080"},
        {"uuid", "null"},
        {"alterId", "0"},
        {"tls", "false"},
        {"network", "tcp"},
        {"cipher", "auto"},
        {"alpn", "<absent>"}}},
      {VMessJSON(R"({"ps":"T","net":"tcp","type":"http","path":"/p","host":"h"})"),
       {{"network", "http"}, {"http-opts/path", "[/p]"}, {"http-opts/headers", "{Host=[h]}"}}},
      {VMessJSON(R"({"ps":"H2","net":"http"})"), {{"network", "h2"}, {"h2-opts", "{path=/}"}}},
      {VMessJSON(R"({"ps":"G","net":"grpc","path":"svc"})"),
       {{"grpc-opts/grpc-service-name", "svc"}}},
      {VMessJSON(R"({"ps":"U","net":"httpupgrade","path":"/up?ed=10&eh=X-Early"})"),
       {{"ws-opts/path", "/up?eh=X-Early"},
        {"ws-opts/v2ray-http-upgrade-fast-open", "true"},
        {"ws-opts/early-data-header-name", "X-Early"},
        {"ws-opts/max-early-data", "<absent>"}}},
      {VMessJSON(R"({"ps":"W","net":"ws","path":"/x?ed=abc"})"),
       {{"ws-opts/path", "/x?ed=abc"},
        {"ws-opts/max-early-data", "<absent>"},
        {"ws-opts/headers", "{}"}}},
      // Without "net" there is neither a network nor an options map.
      {VMessJSON(R"({"ps":"X","type":"http"})"), {{"network", "http"}, {"http-opts", "<absent>"}}},
  });
  // Not an object, or "ps" not a text: skipped.
  for (std::string_view bad : {R"(["ps"])", R"({"ps":1,"add":"a"})", "{broken"}) {
    EXPECT_FALSE(ConvertsV2Ray(VMessJSON(bad)).ok()) << bad;
  }
}

TEST(VShareLinks, VLESSFields) {
  ExpectFields({
      {"vless://id@r.test:443?security=reality&pbk=PK&sid=ab&sni=s.test&flow=XTLS-RPRX-Vision"
       "&encryption=none#R",
       {{"type", "vless"},
        {"uuid", "id"},
        {"tls", "true"},
        {"client-fingerprint", "chrome"},
        {"reality-opts", "{public-key=PK,short-id=ab}"},
        {"servername", "s.test"},
        {"flow", "xtls-rprx-vision"},
        {"encryption", "none"},
        {"xudp", "true"},
        {"network", "tcp"}}},
      {"vless://id@r.test:443?pbk=PK&support-x25519mlkem768=True",
       {{"reality-opts/support-x25519mlkem768", "true"},
        {"reality-opts/short-id", ""},
        {"tls", "<absent>"}}},
      {"vless://id@r.test:443?pbk=PK&support-x25519mlkem768=yes",
       {{"reality-opts/support-x25519mlkem768", "<absent>"}}},
      {"vless://id@r.test:443?packetEncoding=none",
       {{"xudp", "<absent>"}, {"packet-addr", "<absent>"}}},
      {"vless://id@r.test:443?packetEncoding=packet",
       {{"xudp", "<absent>"}, {"packet-addr", "true"}}},
      {"vless://id@r.test:443?type=tcp&headerType=HTTP",
       {{"network", "http"}, {"http-opts", "<absent>"}}},
      {"vless://id@r.test:443?type=http&path=/p&host=h",
       {{"network", "h2"}, {"h2-opts", "{path=/p,host=[h]}"}}},
      {"vless://id@r.test:443?type=grpc&serviceName=svc&security=tls&fp=ios&alpn=h2&pcs=fp",
       {{"grpc-opts/grpc-service-name", "svc"},
        {"client-fingerprint", "ios"},
        {"alpn", "[h2]"},
        {"fingerprint", "fp"}}},
      {"vless://id@r.test:443?type=ws&path=/ws&host=h&ed=2048&eh=X",
       {{"ws-opts/path", "/ws"},
        {"ws-opts/headers/Host", "h"},
        {"ws-opts/max-early-data", "2048"},
        {"ws-opts/early-data-header-name", "X"}}},
      {"vless://id@r.test:443?type=httpupgrade&ed=1",
       {{"ws-opts/v2ray-http-upgrade-fast-open", "true"}, {"ws-opts/path", ""}}},
      // The authority written as Base64.
      {"vless://id@" +
           common::convert::EncodeBase64(common::convert::kRawStdEncoding, "b.test:8443") +
           "?security=tls#B",
       {{"server", "b.test"}, {"port", "8443"}}},
  });
}

TEST(VShareLinks, VMessURLForm) {
  ExpectFields({
      {"vmess://id@v.test:443?encryption=aes-128-gcm&type=grpc&serviceName=s#U",
       {{"type", "vmess"}, {"alterId", "0"}, {"cipher", "aes-128-gcm"}, {"network", "grpc"}}},
      {"vmess://id@v.test:443", {{"cipher", "auto"}}},
  });
}

TEST(VShareLinks, XHTTPExtra) {
  const std::string extra =
      R"({"xmux":{"maxConnections":4,"cMaxReuseTimes":"8","hKeepAlivePeriod":30.7},)"
      R"("noGRPCHeader":true,"xPaddingBytes":"100-1000","xPaddingObfsMode":false,)"
      R"("sessionPlacement":"cookie","sessionIDKey":"","sessionKey":"sid","sessionIDLength":16.9,)"
      R"("scMaxEachPostBytes":1000000.5,"uplinkChunkSize":"not a number",)"
      R"("downloadSettings":{"address":"d.test","port":443,"security":"Reality",)"
      R"("tlsSettings":{"serverName":"sn","alpn":[1,"h2"],"allowInsecure":true},)"
      R"("realitySettings":{"publicKey":"pk"},)"
      R"("xhttpSettings":{"path":"/d","headers":{"A":"b"},"extra":{"xmux":{"maxConcurrency":2}}}}})";
  ExpectFields({
      {"vless://id@x.test:443?type=xhttp&path=/up&mode=auto&extra=" + extra,
       {{"network", "xhttp"},
        {"xhttp-opts/path", "/up"},
        {"xhttp-opts/mode", "auto"},
        {"xhttp-opts/host", "<absent>"},
        {"xhttp-opts/reuse-settings",
         "{max-connections=4,c-max-reuse-times=8,h-keep-alive-period=30}"},
        {"xhttp-opts/no-grpc-header", "true"},
        {"xhttp-opts/x-padding-bytes", "100-1000"},
        {"xhttp-opts/x-padding-obfs-mode", "false"},
        {"xhttp-opts/session-placement", "cookie"},
        {"xhttp-opts/session-key", "sid"},
        {"xhttp-opts/session-length", "16"},
        {"xhttp-opts/sc-max-each-post-bytes", "1000000"},
        {"xhttp-opts/uplink-chunk-size", "<absent>"},
        {"xhttp-opts/download-settings",
         "{server=d.test,port=443,tls=true,servername=sn,alpn=[h2],skip-cert-verify=true,"
         "reality-opts={public-key=pk},path=/d,headers={A=b},"
         "reuse-settings={max-concurrency=2}}"}}},
      {"vless://id@x.test:443?type=xhttp&extra=%7Bnot+json", {{"xhttp-opts", "{}"}}},
  });
}

TEST(VShareLinks, BrokenLinksWarnAndKeepTheirName) {
  log::Subscription events = log::Subscribe();
  const std::vector<Value> entries = Convert(
      "vless://id@noport.test#N\n"
      "vmess://id@v.test:443?type=ws&ed=lots#W\n"
      "vless://id@ok.test:1#N\n");
  ASSERT_EQ(entries.size(), 1u);
  // The failed link consumed the name.
  EXPECT_EQ(Get(entries[0], "name"), "N-01");
  // Events reach subscribers from the log's own task: wait for both lines, a bounded while.
  const std::vector<std::string> want = {
      "error:url.Port() is empty line:vless://id@noport.test#N",
      "error:bad WebSocket max early data size: lots line:vmess://id@v.test:443?type=ws&ed=lots#W"};
  std::vector<std::string> warnings;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (warnings.size() < want.size() && std::chrono::steady_clock::now() < deadline) {
    auto event = events->ReceiveFor(std::chrono::milliseconds(50));
    if (event && event->Payload.starts_with("error:")) warnings.push_back(event->Payload);
  }
  EXPECT_EQ(warnings, want);
  log::UnSubscribe(events);
}

}  // namespace
}  // namespace tarsel::adapter::convert
