// Every refusal of the QUIC-family entries in one table: the proxies "hysteria", "hysteria2",
// "tuic" and "shadowquic" as the proxy parser builds them, and the listeners "hysteria2", "tuic",
// "shadowquic" and "hysteria2-realm" as the listener parser decodes and starts them. Each text is
// the whole error a user sees in the log, so a changed word shows here.
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "adapter/outbound/register.h"
#include "adapter/parser.h"
#include "common/structure/value.h"
#include "component/ca/keypair.h"
#include "constant/path.h"
#include "listener/inbound/base.h"
#include "listener/parse.h"
#include "listener/sockets/fake_tunnel_for_test.h"
#include "support/temp_dir.h"

namespace tarsel::listener {
namespace {

namespace asio = boost::asio;
using nerovik::testing::TempDir;

struct Case {
  const char* what;
  std::string yaml;  // a proxy entry when it has "server", else a listener entry
  std::string want;  // the whole error text; empty: builds (and starts)
};

// The error of building a proxy entry, or of decoding and starting a listener entry; empty when
// it builds.
std::string BuildError(const std::string& yaml, const std::shared_ptr<constant::Tunnel>& tunnel) {
  auto entry = common::structure::FromYAML(yaml);
  if (!entry) return "bad test yaml: " + entry.error().text();
  if (entry->Find("server") != nullptr) {
    auto proxy = adapter::ParseProxy(*entry);
    return proxy ? "" : proxy.error().text();
  }
  auto l = ParseListener(*entry);
  if (!l) return l.error().text();
  Error err = (*l)->Listen(tunnel);
  (void)(*l)->Close();
  return err ? err.text() : "";
}

TEST(QuicFamilyEntries, EveryConstructionErrorWithItsText) {
  TempDir home{"quic-family-home"};
  constant::SetHomeDir(home.Path());
  adapter::outbound::RegisterProxyTypes();
  asio::io_context ioc;
  auto work = asio::make_work_guard(ioc);
  std::thread runner([&] { ioc.run(); });
  inbound::SetExecutor(ioc.get_executor());

  const std::string hy = "{name: h, type: hysteria, server: example.com, port: 443";
  const std::string hy2 = "{name: h, type: hysteria2, server: example.com";
  const std::string tuic = "{name: t, type: tuic, server: example.com, port: 443, password: p";
  const std::string tt = "{name: t, type: trusttunnel, server: example.com, port: 443";
  const std::string sq =
      "{name: s, type: shadowquic, server: example.com, port: 443, username: u, password: p";
  const std::string uuid = ", uuid: 01020304-0506-0708-090a-0b0c0d0e0f10";
  // A P-256 pair: a generated RSA certificate per row would take seconds.
  auto pair = component::ca::NewRandomTLSKeyPair("p256");
  ASSERT_TRUE(pair);
  const std::string tls = ", certificate: " + nlohmann::json(pair->certificate_pem).dump() +
                          ", private-key: " + nlohmann::json(pair->key_pem).dump();
  const std::string hy2_at = "{name: l, type: hysteria2, listen: 127.0.0.1, port: 0";
  const std::string tuic_at = "{name: l, type: tuic, listen: 127.0.0.1, port: 0";
  const std::string hy2_in = hy2_at + tls;
  const std::string tuic_in = tuic_at + tls;
  const std::string sq_in =
      "{name: s, type: shadowquic, listen: 127.0.0.1, port: 0, jls-upstream: {addr: "
      "'127.0.0.1:443'}";
  const std::string realm_in =
      "{name: l, type: hysteria2-realm, listen: 127.0.0.1, port: 0, token: t";
  const std::string realm_opts = ", realm-opts: {enable: true, server-url: 'https://r.test'";

  const Case cases[] = {
      // "hysteria" proxies.
      {"hysteria builds", hy + ", up: '10', down: '10'}", ""},
      {"hysteria down is required", hy + ", up: '10'}", "'' has unset fields: down"},
      {"hysteria zero upload", hy + ", up: '0', down: '10', up-speed: 5}",
       "invaild upload speed: 0"},
      {"hysteria zero download", hy + ", up: '10', down: 'x'}", "invaild download speed: x"},
      {"hysteria auth not base64", hy + ", up: '10', down: '10', auth: '%%%'}",
       "illegal base64 data at input byte 0"},
      {"hysteria ECH config not base64",
       hy + ", up: '10', down: '10', ech-opts: {enable: true, config: '%%%'}}",
       "base64 decode ech config string failed: illegal base64 data at input byte 0"},
      {"hysteria fingerprint", hy + ", up: '10', down: '10', fingerprint: 'zz'}",
       "fingerprint string decode error: encoding/hex: invalid byte: U+007A 'z'"},
      // "hysteria2" proxies.
      {"hysteria2 builds", hy2 + ", port: 443, password: p}", ""},
      {"hysteria2 without port", hy2 + "}", "invalid port"},
      {"hysteria2 any port", hy2 + ", ports: '*'}", "invalid port"},
      {"hysteria2 bad range", hy2 + ", port: 443, ports: 1-2-3}", "invalid range: 1-2-3"},
      {"hysteria2 salamander without password", hy2 + ", port: 443, obfs: salamander}",
       "missing obfs password"},
      {"hysteria2 other obfs without password", hy2 + ", port: 443, obfs: other}",
       "missing obfs password"},
      {"hysteria2 obfs names compare exactly",
       hy2 + ", port: 443, obfs: Salamander, obfs-password: x}", "unknown obfs type: Salamander"},
      {"hysteria2 gecko range",
       hy2 + ", port: 443, obfs: gecko, obfs-password: x, obfs-max-packet-size: 4096}",
       "gecko: invalid packet size range"},
      {"hysteria2 realm with hopping", hy2 + ", ports: 1000-2000, realm-opts: {enable: true}}",
       "realm and port hopping are mutually exclusive"},
      {"hysteria2 realm without server", hy2 + ", port: 443, realm-opts: {enable: true}}",
       "control server URL is required"},
      {"hysteria2 realm without name", hy2 + ", port: 443" + realm_opts + "}}",
       "realm ID is required"},
      {"hysteria2 realm without STUN", hy2 + ", port: 443" + realm_opts + ", realm-id: r}}",
       "at least one STUN server is required"},
      {"hysteria2 realm fingerprint",
       hy2 + ", port: 443" + realm_opts + ", realm-id: r, stun-servers: [s], fingerprint: zz}}",
       "fingerprint string decode error: encoding/hex: invalid byte: U+007A 'z'"},
      {"hysteria2 realm builds",
       hy2 + ", port: 443" + realm_opts + ", realm-id: r, stun-servers: [s]}}", ""},
      {"hysteria2 ECH config not base64",
       hy2 + ", port: 443, ech-opts: {enable: true, config: '%%%'}}",
       "base64 decode ech config string failed: illegal base64 data at input byte 0"},
      // "tuic" proxies.
      {"tuic builds", tuic + uuid + "}", ""},
      {"tuic v4 needs no uuid", tuic + ", token: t}", ""},
      {"tuic uuid not a uuid", tuic + ", uuid: not-a-uuid}", "invalid uuid"},
      {"tuic without uuid", tuic + "}", "invalid uuid"},
      {"tuic udp over stream version",
       tuic + uuid + ", udp-over-stream: true, udp-over-stream-version: 3}",
       "tuic example.com:443 unknown udp over stream protocol version: 3"},
      {"tuic udp over stream version 0 is 1", tuic + uuid + ", udp-over-stream-version: 0}", ""},
      {"tuic ECH config not base64", tuic + uuid + ", ech-opts: {enable: true, config: '%%%'}}",
       "base64 decode ech config string failed: illegal base64 data at input byte 0"},
      // "shadowquic" proxies.
      {"shadowquic builds", sq + "}", ""},
      {"shadowquic quic versions", sq + ", quic-versions: [v1, ' v3']}",
       "unsupported QUIC version \" v3\" (supported: v1, v2)"},
      // "trusttunnel" proxies: HTTP/2 needs "h2" among the protocols, HTTP/3 "h3".
      {"trusttunnel builds", tt + "}", ""},
      {"trusttunnel alpn with h2 and http/1.1", tt + ", alpn: [h2, http/1.1]}", ""},
      {"trusttunnel alpn without h2", tt + ", alpn: [http/1.1]}", "require alpn h2"},
      {"trusttunnel quic alpn without h3", tt + ", quic: true, alpn: [h2]}", "require alpn h3"},
      {"trusttunnel quic builds", tt + ", quic: true}", ""},
      {"trusttunnel quic alpn with h3", tt + ", quic: true, alpn: [h3, h2]}", ""},
      {"trusttunnel ECH config not base64", tt + ", ech-opts: {enable: true, config: '%%%'}}",
       "base64 decode ech config string failed: illegal base64 data at input byte 0"},

      // "hysteria2" listeners.
      {"hysteria2 listener starts", hy2_in + ", users: {a: p}}", ""},
      {"hysteria2 listener gecko without password", hy2_in + ", obfs: gecko}",
       "missing obfs password"},
      {"hysteria2 listener other obfs without password", hy2_in + ", obfs: xor}",
       "missing obfs password"},
      {"hysteria2 listener obfs name", hy2_in + ", obfs: xor, obfs-password: p}",
       "unknown obfs type: xor"},
      {"hysteria2 listener gecko minimum over the default maximum",
       hy2_in + ", obfs: gecko, obfs-password: p, obfs-min-packet-size: 1500}",
       "gecko: invalid packet size range"},
      {"hysteria2 listener masquerade scheme", hy2_in + ", masquerade: 'ftp://example.com/'}",
       "unknown masquerade URL scheme: ftp"},
      {"hysteria2 listener masquerade scheme in capitals",
       hy2_in + ", masquerade: 'FTP://example.com/'}", "unknown masquerade URL scheme: ftp"},
      {"hysteria2 listener realm without server", hy2_in + ", realm-opts: {enable: true}}",
       "create realm server: control server URL is required"},
      {"hysteria2 listener realm without name", hy2_in + realm_opts + "}}",
       "create realm server: realm ID is required"},
      {"hysteria2 listener realm without STUN", hy2_in + realm_opts + ", realm-id: r}}",
       "create realm server: at least one STUN server is required"},
      {"hysteria2 listener realm fingerprint",
       hy2_in + realm_opts + ", realm-id: r, stun-servers: [s], fingerprint: zz}}",
       "fingerprint string decode error: encoding/hex: invalid byte: U+007A 'z'"},
      {"hysteria2 listener certificate without key",
       hy2_at + ", certificate: cert.pem, private-key: ''}",
       "parse certificate failed, maybe format error:tls: failed to find any PEM data in "
       "certificate input, or path error: open " +
           home.Path() + "/cert.pem: no such file or directory"},
      // "tuic" listeners.
      {"tuic listener starts", tuic_in + ", users: {01020304-0506-0708-090a-0b0c0d0e0f10: p}}", ""},
      {"tuic listener certificate keys are required", tuic_at + "}",
       "'' has unset fields: certificate, private-key"},
      {"hysteria2 listener certificate keys are required", hy2_at + "}",
       "'' has unset fields: certificate, private-key"},
      {"tuic listener certificate file missing",
       tuic_at + ", certificate: cert.pem, private-key: key.pem}",
       "parse certificate failed, maybe format error:tls: failed to find any PEM data in "
       "certificate input, or path error: open " +
           home.Path() + "/cert.pem: no such file or directory"},
      // "hysteria2-realm" listeners.
      {"realm listener starts", realm_in + "}", ""},
      {"realm listener token is required",
       "{name: l, type: hysteria2-realm, listen: 127.0.0.1, port: 0}",
       "'' has unset fields: token"},
      {"realm listener pattern", realm_in + ", realm-name-pattern: '['}",
       "invalid realm name pattern \"[\": missing ]: ["},
      {"realm listener certificate file missing",
       realm_in + ", certificate: cert.pem, private-key: key.pem}",
       "parse certificate failed, maybe format error:tls: failed to find any PEM data in "
       "certificate input, or path error: open " +
           home.Path() + "/cert.pem: no such file or directory"},
      // "shadowquic" listeners: the upstream comes first, whatever else is wrong.
      {"shadowquic listener starts", sq_in + ", users: [{username: u, password: p}]}", ""},
      {"shadowquic listener upstream of blanks",
       "{name: s, type: shadowquic, listen: 127.0.0.1, port: 0, jls-upstream: {addr: '  '}, "
       "quic-versions: [v9], mux-option: {brutal: {enabled: true}}}",
       "shadowquic: jls-upstream.addr is required"},
      {"shadowquic listener quic versions", sq_in + ", quic-versions: [v9]}",
       "unsupported QUIC version \"v9\" (supported: v1, v2)"},
      // "trusttunnel" listeners.
      {"trusttunnel listener certificate keys are required",
       "{name: s, type: trusttunnel, listen: 127.0.0.1, port: 0}",
       "'' has unset fields: certificate, private-key"},
      {"trusttunnel listener certificate file missing",
       "{name: s, type: trusttunnel, listen: 127.0.0.1, port: 0, certificate: cert.pem, "
       "private-key: key.pem}",
       "parse certificate failed, maybe format error:tls: failed to find any PEM data in "
       "certificate input, or path error: open " +
           home.Path() + "/cert.pem: no such file or directory"},
  };
  auto tunnel = std::make_shared<testing::FakeTunnel>();
  for (const Case& c : cases)
    EXPECT_EQ(BuildError(c.yaml, tunnel), c.want) << c.what;
  work.reset();
  runner.join();
}

}  // namespace
}  // namespace tarsel::listener
