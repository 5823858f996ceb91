// A Trojan entry with "ech-opts" and no fixed list takes its ECH configuration from the HTTPS
// record unbound serves, through the resolver for proxy server names, and seals its real server
// name into the inner hello: the engine's ECH test server opens it with the record's key and
// reads the Trojan request behind it. A name without a record fails the dial before any hello.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>
#include <vector>

#include "adapter/outbound/register.h"
#include "adapter/parser.h"
#include "common/convert/base64.h"
#include "common/net/conn/run_for_test.h"
#include "common/structure/value.h"
#include "component/resolver/resolver.h"
#include "component/tls/server/conn.h"
#include "component/tls/server/ech.h"
#include "component/tls/server/ech_test_keys.h"
#include "constant/adapters.h"
#include "context/cancel/context.h"
#include "dns/resolver.h"
#include "support/unbound_server.h"

namespace tarsel::adapter::outbound {
namespace {

namespace asio = boost::asio;
namespace nc = common::net::conn;
namespace server = component::tls::server;
using Bytes = std::vector<uint8_t>;

// The name the outer hello has to show. It differs from the sni of each case, so a server that
// sees this name and not the sni proves that the real name stayed inside the encrypted hello.
constexpr char kPublicName[] = "public.ech.nerovik.test";
constexpr char kTrojanPassword[] = "ech-dns-secret";

using server::testing::EchTestKeys;

// One configuration (id 7, X25519, HKDF-SHA256, AES-128-GCM) for kPublicName.
EchTestKeys MakeEchServerSide() {
  return server::testing::MakeEchTestKeys(7, kPublicName);
}

// A Trojan client sends its password as lowercase hex of the SHA-224 digest. The 28 digest bytes
// give 56 characters, the same 56 that TrojanRequestLength and ServeEchTrojan count on.
std::string Sha224Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), digest, &n, EVP_sha224(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    // High nibble first, and a zero nibble is kept: 0x0a gives "0a", so the length stays at two
    // characters per byte.
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// Filled in step by step by ServeEchTrojan, so the fields still at their defaults show where a
// connection stopped. It is passed by reference and has to outlive the server coroutine.
struct SeenByServer {
  bool hello = false;
  bool accepted = false;
  std::string outer_name;
  // Set only when the key opened the hello; after a rejected ECH it stays empty.
  std::string inner_name;
  std::string password_hash;
  Bytes target;  // command, address type, address and port of the Trojan request
};

// Length of the Trojan request at the start of `in` (hash, CRLF, command, address, port,
// CRLF), or 0 while it is incomplete.
size_t TrojanRequestLength(const Bytes& in) {
  // Hash, CRLF and command take 59 bytes, which makes 59 the index of the address type.
  size_t at = 56 + 2 + 1;
  if (in.size() < at + 1) return 0;
  const uint8_t type = in[at++];
  // Type 1 is IPv4 and type 4 is IPv6, both of fixed length. Type 3 is a domain name, whose length
  // is known only once its length byte has arrived.
  size_t address = type == 1 ? 4 : type == 4 ? 16 : 0;
  if (type == 3) {
    if (in.size() < at + 1) return 0;
    // The length byte counts too: "abc" takes 1 + 3 = 4 bytes.
    address = 1 + in[at];
  }
  // Port and closing CRLF add two bytes each. An IPv4 request therefore ends at 60 + 4 + 2 + 2 =
  // 68.
  at += address + 2 + 2;
  return in.size() >= at ? at : 0;
}

// Opens the inner hello when the key does, finishes the handshake for the hello answered,
// reads the Trojan request and echoes what follows it.
nc::Task<void> ServeEchTrojan(nc::ConnPtr raw, const EchTestKeys& side, SeenByServer& seen) {
  server::Conn conn(raw);
  auto message = co_await conn.ReadClientHello();
  if (!message) co_return;
  auto outer = server::ParseClientHello(*message);
  if (!outer) co_return;
  seen.hello = true;
  seen.outer_name = outer->server_name;
  auto opened = server::OpenEch(*outer, *message, {side.key});
  // The handshake has to run over the same hello that is answered, because the TLS 1.3 transcript
  // covers its bytes: the inner one once ECH is accepted, otherwise the outer one as received.
  const Bytes answered = opened ? opened->inner : *message;
  auto hello = server::ParseClientHello(answered);
  if (!hello) co_return;
  server::EchAnswer answer;
  if (opened) {
    answer.accepted = true;
    seen.accepted = true;
    seen.inner_name = hello->server_name;
  } else {
    // A server that rejects ECH offers its current configurations for a retry; accepted stays
    // false, which the test then reports.
    answer.retry_configs = side.list;
  }
  if (co_await conn.Handshake(*hello, answered, server::testing::SelfSignedTestCredential(),
                              answer))
    co_return;
  Bytes in;
  std::vector<uint8_t> buf(4096);
  size_t request = 0;
  while (request == 0) {
    nc::IoResult r = co_await conn.Read(buf);
    // Bytes are kept before the error is looked at, since a read may deliver both. The loop gives
    // up only on an error that brings no data.
    in.insert(in.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.n));
    if (r.err && r.n == 0) co_return;
    request = TrojanRequestLength(in);
  }
  seen.password_hash.assign(in.begin(), in.begin() + 56);
  // Skips the hash and first CRLF (58 bytes) and drops the closing CRLF. For an IPv4 request of 68
  // bytes this leaves bytes 58 to 65, eight in all.
  seen.target.assign(in.begin() + 58, in.begin() + static_cast<ptrdiff_t>(request) - 2);
  // The payload may arrive in the same read as the request. Without keeping this remainder, a
  // "ping" sent that early would never be echoed and the client would wait for its deadline.
  Bytes rest(in.begin() + static_cast<ptrdiff_t>(request), in.end());
  for (;;) {
    if (!rest.empty()) {
      nc::IoResult w = co_await conn.Write(rest);
      if (w.err) co_return;
    }
    nc::IoResult r = co_await conn.Read(buf);
    if (r.n == 0 && r.err) co_return;
    rest.assign(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.n));
  }
}

// A failed dial leaves echoed empty. A read error is reported next to whatever had arrived before
// it.
struct DialOutcome {
  Error err;
  std::string echoed;
};

// Dials 127.0.0.1:7 through `proxy` while the test server answers on `port`, sends "ping" and
// reads the echo.
nc::Task<DialOutcome> PingThroughTrojan(std::shared_ptr<constant::ProxyAdapter> proxy) {
  DialOutcome out;
  auto metadata = std::make_shared<constant::Metadata>();
  metadata->NetWork = constant::TCP;
  // A literal address makes the request carry address type 1, as the expected target bytes
  // require. Nothing has to listen on port 7, because the test server echoes the payload itself.
  metadata->DstIP = asio::ip::address_v4::loopback();
  metadata->DstPort = 7;
  auto c = co_await proxy->DialContext(context::Context::Background(), metadata);
  if (!c) {
    out.err = c.error();
    co_return out;
  }
  (*c)->SetDeadline(nc::Clock::now() + std::chrono::seconds(10));
  if (nc::IoResult w = co_await (*c)->Write(nc::Bytes("ping")); w.err) {
    out.err = w.err;
    co_return out;
  }
  std::vector<uint8_t> buf(16);
  // The echo may come back in pieces, so reading goes on until all four bytes of "ping" are there.
  while (out.echoed.size() < 4) {
    nc::IoResult r = co_await (*c)->Read(buf);
    out.echoed.append(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.n));
    if (r.err) {
      out.err = r.err;
      break;
    }
  }
  (*c)->Close();
  co_return out;
}

// Builds the entry by joining JSON text, so extra must be empty or begin with a comma. Certificate
// checks are off because the test server presents a self-signed certificate. Returns null when the
// entry doesn't parse.
std::shared_ptr<constant::ProxyAdapter> EchTrojanEntry(uint16_t port, const std::string& sni,
                                                       const std::string& extra) {
  RegisterProxyTypes();
  auto entry = common::structure::FromJSON(
      R"({"name":"trojan-ech","type":"trojan","server":"127.0.0.1","port":)" +
      std::to_string(port) + R"(,"password":")" + kTrojanPassword + R"(","sni":")" + sni +
      R"(","skip-cert-verify":true)" + extra + "}");
  EXPECT_TRUE(entry.ok());
  auto proxy = ParseProxy(*entry);
  EXPECT_TRUE(proxy.ok()) << proxy.error().text();
  // EXPECT_TRUE records a failure but goes on, so this check keeps the failed result from being
  // dereferenced.
  if (!proxy) return nullptr;
  return *proxy;
}

TEST(EchDnsInterop, TrojanTakesTheListFromTheHttpsRecordAndHidesItsName) {
  const EchTestKeys ech = MakeEchServerSide();
  // The ech parameter of an HTTPS record is written in Base64 in zone data.
  const std::string published = common::convert::EncodeBase64(
      common::convert::kStdEncoding, std::string(ech.list.begin(), ech.list.end()));
  // A static zone makes unbound answer from this data alone: names not listed, such as missing and
  // hidden, don't exist. The hidden case can thus pass only if the lookup uses query-server-name.
  nerovik::testing::UnboundServer unbound(
      "  local-zone: \"ech.nerovik.test.\" static\n"
      "  local-data: \"secret.ech.nerovik.test. 300 IN HTTPS 1 . alpn=h2 ech=" +
      published +
      "\"\n"
      "  local-data: \"front.ech.nerovik.test. 300 IN HTTPS 1 . ech=" +
      published +
      "\"\n"
      "  local-data: \"plain.ech.nerovik.test. 300 IN HTTPS 1 . alpn=h2\"\n");
  ASSERT_TRUE(unbound.Ready());
  dns::NameServer upstream;
  upstream.Addr = "127.0.0.1:" + std::to_string(unbound.Port());
  dns::Config dns_config;
  dns_config.Main = {upstream};
  // The entries give their server as an IP address, so what this resolver has to supply is the
  // HTTPS record.
  component::resolver::ProxyServerHostResolver.store(dns::NewResolver(dns_config).Main);
  // Other tests of this program resolve proxy servers without it, also after a failed ASSERT.
  struct ResolverReset {
    ~ResolverReset() { component::resolver::ProxyServerHostResolver.store(nullptr); }
  } reset_resolver;

  struct Case {
    const char* name;
    std::string sni;
    std::string ech_opts;
    std::string fingerprint;
    std::string inner_name;  // empty: the dial fails before any hello
    std::string error;       // the tail of the dial's error
  };
  // The first two cases differ only in the fingerprint, so both ways of building the hello are
  // covered. The last two fail for different reasons, a record without ech and no record, but must
  // end in the same error.
  const Case cases[] = {
      {"record of the server name, browser hello", "secret.ech.nerovik.test", R"({"enable":true})",
       "chrome", "secret.ech.nerovik.test", ""},
      {"record of the server name, engine's own hello", "secret.ech.nerovik.test",
       R"({"enable":true})", "", "secret.ech.nerovik.test", ""},
      {"record of query-server-name", "hidden.ech.nerovik.test",
       R"({"enable":true,"query-server-name":"front.ech.nerovik.test"})", "firefox",
       "hidden.ech.nerovik.test", ""},
      {"HTTPS record without ech", "plain.ech.nerovik.test", R"({"enable":true})", "chrome", "",
       "resolve ECH config error: "},
      {"no record at all", "missing.ech.nerovik.test", R"({"enable":true})", "chrome", "",
       "resolve ECH config error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string extra = R"(,"ech-opts":)" + c.ech_opts;
    if (!c.fingerprint.empty()) extra += R"(,"client-fingerprint":")" + c.fingerprint + "\"";
    asio::io_context ioc;
    SeenByServer seen;
    // The lambda is a temporary that lives to the end of this statement. Its captures stay valid
    // because RunTask returns only with the task's result.
    const DialOutcome out = nc::RunTask(ioc, [&]() -> nc::Task<DialOutcome> {
      auto ex = co_await asio::this_coro::executor;
      // Port 0 lets the system choose a free port. The acceptor listens from here on, so a dial
      // that comes before async_accept waits in the backlog.
      auto acceptor = std::make_shared<asio::ip::tcp::acceptor>(
          ex, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
      // The lambda is handed over uncalled, so that co_spawn keeps it, and with it the acceptor,
      // alive while the coroutine runs.
      asio::co_spawn(
          ex,
          [acceptor, &ech, &seen]() -> nc::Task<void> {
            // as_tuple returns the error as a value where use_awaitable alone would throw.
            auto [ec, socket] =
                co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            co_await ServeEchTrojan(std::make_shared<nc::TcpConn>(std::move(socket)), ech, seen);
          },
          asio::detached);
      auto proxy = EchTrojanEntry(acceptor->local_endpoint().port(), c.sni, extra);
      DialOutcome result;
      if (proxy) result = co_await PingThroughTrojan(proxy);
      // In the failing cases no client connects; closing ends the pending accept with an error,
      // and the server coroutine returns.
      acceptor->close();
      co_return result;
    }());
    if (c.inner_name.empty()) {
      ASSERT_TRUE(out.err);
      EXPECT_NE(out.err.text().find(c.error), std::string::npos) << out.err.text();
      EXPECT_FALSE(seen.hello) << "a hello left without its ECH list";
      continue;
    }
    ASSERT_FALSE(out.err) << out.err.text();
    EXPECT_EQ(out.echoed, "ping");
    EXPECT_TRUE(seen.accepted);
    EXPECT_EQ(seen.outer_name, kPublicName);
    EXPECT_EQ(seen.inner_name, c.inner_name);
    EXPECT_EQ(seen.password_hash, Sha224Hex(kTrojanPassword));
    EXPECT_EQ(seen.target, (Bytes{1, 1, 127, 0, 0, 1, 0, 7}));
  }
}

}  // namespace
}  // namespace tarsel::adapter::outbound
