// Which handshake site the server dials for a ClientHello (names per site, the wildcard
// modes, and the public-address check that keeps visitors from reaching private networks),
// what it tells apart before dialing anything, and which version 2 tags it takes.
#include "transport/shadowtls/server.h"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/net/conn/run_for_test.h"
#include "transport/shadowtls/client.h"
#include "transport/shadowtls/hmac.h"
#include "transport/shadowtls/record.h"

namespace tarsel::transport::shadowtls {
namespace {

namespace asio = boost::asio;

constexpr char kSelectionPassword[] = "selection-secret";

// A ClientHello record naming `name`; with `signed_by` its session id carries that password's
// tag.
Bytes HelloNaming(const std::string& name, const std::string& signed_by) {
  const size_t entry = 3 + name.size();
  Bytes ext = {0x00,
               0x00,
               static_cast<uint8_t>((entry + 2) >> 8),
               static_cast<uint8_t>(entry + 2),
               static_cast<uint8_t>(entry >> 8),
               static_cast<uint8_t>(entry),
               0,
               static_cast<uint8_t>(name.size() >> 8),
               static_cast<uint8_t>(name.size())};
  ext.insert(ext.end(), name.begin(), name.end());
  Bytes m = {1, 0, 0, 0, 0x03, 0x03};
  m.insert(m.end(), 32, 0x22);
  m.push_back(32);
  m.insert(m.end(), 32, 0);
  m.insert(m.end(), {0x00, 0x02, 0x13, 0x01, 0x01, 0x00});
  m.push_back(static_cast<uint8_t>(ext.size() >> 8));
  m.push_back(static_cast<uint8_t>(ext.size()));
  m.insert(m.end(), ext.begin(), ext.end());
  const size_t length = m.size() - 4;
  m[1] = static_cast<uint8_t>(length >> 16);
  m[2] = static_cast<uint8_t>(length >> 8);
  m[3] = static_cast<uint8_t>(length);
  if (!signed_by.empty()) {
    Bytes session_id(32);
    EXPECT_FALSE(GenerateSessionID(signed_by)(m, session_id));
    std::copy(session_id.begin(), session_id.end(), m.begin() + 39);
  }
  Bytes r = {kHandshake, 3, 1, static_cast<uint8_t>(m.size() >> 8), static_cast<uint8_t>(m.size())};
  r.insert(r.end(), m.begin(), m.end());
  return r;
}

TEST(ShadowTLSServer, HandshakeSiteSelection) {
  const std::map<std::string, std::string> resolves = {
      {"intranet.test", "10.0.0.5"},         {"loopback.test", "127.0.0.1"},
      {"public.test", "93.184.216.34"},      {"mapped.test", "::ffff:192.168.1.1"},
      {"public6.test", "2606:4700::6810:1"}, {"fe80::1", "fe80::1"},
  };
  struct Case {
    const char* name;
    int wildcard;
    bool authenticated;
    std::string server_name;
    std::string dialed;
  } cases[] = {
      {"named site", 2, false, "named.test", "10.9.9.9:8443"},
      {"off: default", 0, true, "public.test", "default.test:443"},
      {"all, visitor, private address", 2, false, "intranet.test", "default.test:443"},
      {"all, visitor, loopback", 2, false, "loopback.test", "default.test:443"},
      {"all, visitor, mapped private", 2, false, "mapped.test", "default.test:443"},
      {"all, visitor, link-local literal", 2, false, "fe80::1", "default.test:443"},
      {"all, visitor, unresolvable", 2, false, "nowhere.test", "default.test:443"},
      {"all, visitor, public address dialed as checked", 2, false, "public.test",
       "93.184.216.34:443"},
      {"all, visitor, public IPv6 bracketed", 2, false, "public6.test", "[2606:4700::6810:1]:443"},
      {"authed, visitor", 1, false, "public.test", "default.test:443"},
      {"authed, client", 1, true, "intranet.test", "intranet.test:443"},
      {"all, client, name with a colon", 2, true, "fe80::1", "[fe80::1]:443"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> dialed;
    DialFunc record = [&dialed](context::cancel::ContextPtr, const std::string&,
                                const std::string& address) -> conn::Task<Result<conn::ConnPtr>> {
      dialed.push_back(address);
      co_return Error::New("not dialing in this test");
    };
    std::map<std::string, HandshakeConfig> named = {{"named.test", {"10.9.9.9:8443", record}}};
    auto config = NewServerConfig(3, "", {{"user", kSelectionPassword}},
                                  {"default.test:443", record}, named, false, c.wildcard);
    ASSERT_TRUE(config.ok()) << config.error().text();
    config->resolve =
        [&resolves](const std::string& host) -> conn::Task<Result<asio::ip::address>> {
      auto it = resolves.find(host);
      if (it == resolves.end()) co_return Error::New("no such host");
      co_return asio::ip::make_address(it->second);
    };
    asio::io_context ioc;
    Result<conn::ConnPtr> got = conn::RunTask(ioc, [&]() -> conn::Task<Result<conn::ConnPtr>> {
      auto [client, server] = co_await conn::TcpPair();
      co_await client->Write(HelloNaming(c.server_name, c.authenticated ? kSelectionPassword : ""));
      co_return co_await Server(context::cancel::Context::Background(), server, &*config);
    }());
    EXPECT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(dialed, std::vector<std::string>{c.dialed}) << c.name;
  }
}

TEST(ShadowTLSServer, PublicAddresses) {
  struct Case {
    const char* ip;
    bool is_public;
  } cases[] = {
      {"8.8.8.8", true},
      {"93.184.216.34", true},
      {"2606:4700::6810:1", true},
      {"10.1.2.3", false},
      {"172.16.0.1", false},
      {"172.32.0.1", true},
      {"192.168.0.1", false},
      {"127.0.0.1", false},
      {"0.0.0.0", false},
      {"169.254.1.1", false},
      {"100.64.0.1", false},
      {"100.128.0.1", true},
      {"224.0.0.1", false},
      {"255.255.255.255", false},
      {"::1", false},
      {"::", false},
      {"fe80::1", false},
      {"fd00::1", false},
      {"::ffff:10.0.0.1", false},
      {"::ffff:8.8.8.8", true},
      {"ff02::1", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsPublicAddress(asio::ip::make_address(c.ip)), c.is_public) << c.ip;
}

TEST(ShadowTLSServer, ConfigurationChecks) {
  DialFunc dial = [](context::cancel::ContextPtr, const std::string&,
                     const std::string&) -> conn::Task<Result<conn::ConnPtr>> {
    co_return Error::New("unused");
  };
  const HandshakeConfig site{"site.test:443", dial};
  struct Case {
    const char* name;
    int version;
    bool users;
    bool default_site;
    int wildcard;
    std::string error;
  } cases[] = {
      {"version 0", 0, true, true, 0, "shadow-tls: unknown protocol version: 0"},
      {"version 4", 4, true, true, 0, "shadow-tls: unknown protocol version: 4"},
      {"version 3 without users", 3, false, true, 0, "shadow-tls: at least one user is required"},
      {"wildcard 3", 3, true, true, 3, "shadow-tls: invalid wildcard SNI mode"},
      {"version 2 without a site", 2, false, false, 1,
       "shadow-tls: missing default handshake information"},
      {"version 3, wildcard, no site", 3, true, false, 1, ""},
      {"version 3, no wildcard, no site", 3, true, false, 0,
       "shadow-tls: missing default handshake information"},
  };
  for (const Case& c : cases) {
    std::vector<User> users;
    if (c.users) users = {{"u", "p"}};
    auto config = NewServerConfig(c.version, "p", users, c.default_site ? site : HandshakeConfig{},
                                  std::nullopt, false, c.wildcard);
    EXPECT_EQ(config.ok() ? "" : config.error().text(), c.error) << c.name;
  }
}

// A client that sends no whole first record within the deadline is dropped, and no site is
// dialed for it (version 1 included, which has nothing else to check before relaying).
TEST(ShadowTLSServer, SilentClientIsDroppedAtTheFirstRecordDeadline) {
  struct Case {
    int version;
    Bytes sent;  // all the client sends
  } cases[] = {
      {1, {}}, {2, {}}, {3, {}}, {1, {kHandshake, 3, 1}}, {3, {kHandshake, 3, 1, 0, 40, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.version) + ", " + std::to_string(c.sent.size()) +
                 " bytes sent");
    int dials = 0;
    DialFunc dial = [&dials](context::cancel::ContextPtr, const std::string&,
                             const std::string&) -> conn::Task<Result<conn::ConnPtr>> {
      ++dials;
      co_return Error::New("not dialing in this test");
    };
    auto config = NewServerConfig(c.version, "p", {{"u", "p"}}, {"site.test:443", dial},
                                  std::nullopt, false, 0);
    ASSERT_TRUE(config.ok()) << config.error().text();
    config->first_record_timeout = std::chrono::milliseconds(200);
    asio::io_context ioc;
    const auto start = std::chrono::steady_clock::now();
    std::string outcome = conn::RunTask(ioc, [&]() -> conn::Task<std::string> {
      auto [client, server] = co_await conn::TcpPair();
      if (!c.sent.empty()) co_await client->Write(c.sent);
      // The client stays open and silent; a server without the deadline loses this race.
      asio::steady_timer guard(co_await asio::this_coro::executor, std::chrono::seconds(10));
      using namespace boost::asio::experimental::awaitable_operators;
      auto first = co_await (Server(context::cancel::Context::Background(), server, &*config) ||
                             guard.async_wait(asio::use_awaitable));
      client->Close();
      if (first.index() == 1) co_return "still waiting";
      const Result<conn::ConnPtr>& got = std::get<0>(first);
      co_return got ? "accepted" : got.error().text();
    }());
    EXPECT_NE(outcome.find("shadow-tls: read client handshake"), std::string::npos) << outcome;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(dials, 0);
  }
}

// Version 2: the client tags what it has read of the site's bytes, which may lag behind what
// the server relayed; a tag taken at the end of any of the site's latest records is taken,
// however the site's writes cut its records, and one taken inside a record is not.
TEST(ShadowTLSServer, Version2TagsAtTheSiteRecordEnds) {
  constexpr char kV2Password[] = "v2-record-ends";
  // Four records of the site: its handshake, then three it sends after it (session tickets).
  auto record = [](uint8_t type, size_t size, uint8_t fill) {
    Bytes r = {type, 3, 3, static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
    r.insert(r.end(), size, fill);
    return r;
  };
  Bytes site;
  std::vector<size_t> ends;
  for (const Bytes& r : {record(kHandshake, 90, 1), record(kApplicationData, 60, 2),
                         record(kApplicationData, 250, 3), record(kApplicationData, 250, 4)}) {
    site.insert(site.end(), r.begin(), r.end());
    ends.push_back(site.size());
  }
  struct Case {
    const char* name;
    // Where the site's writes end.
    std::vector<size_t> writes;
    // How much of the site's bytes the tag covers.
    size_t tagged;
    bool taken;
  } cases[] = {
      {"all in one write, tag after the handshake", {site.size()}, ends[0], true},
      {"tag after the first ticket", {site.size()}, ends[2], true},
      {"headers cut across writes",
       {3, ends[0] + 2, ends[1] + 4, ends[2] + 1, site.size()},
       ends[1],
       true},
      {"one write per record, tag two writes back",
       {ends[0], ends[1], ends[2], site.size()},
       ends[1],
       true},
      {"tag inside a record", {site.size()}, ends[1] + 10, false},
  };
  for (const Case& c : cases) {
    asio::io_context ioc;
    conn::RunTask(ioc, [&]() -> conn::Task<void> {
      // Named copies: clang cannot capture structured bindings in the lambdas below.
      auto client_pair = co_await conn::TcpPair();
      auto site_pair = co_await conn::TcpPair();
      auto client = client_pair.first, server_end = client_pair.second;
      auto site_end = site_pair.first, site_test = site_pair.second;
      DialFunc dial = [site_end](context::cancel::ContextPtr, const std::string&,
                                 const std::string&) -> conn::Task<Result<conn::ConnPtr>> {
        co_return conn::ConnPtr(site_end);
      };
      Result<ServerConfig> config =
          NewServerConfig(2, kV2Password, {}, {"site:443", dial}, std::nullopt, false, 0);
      EXPECT_TRUE(config.ok());
      std::string got;
      auto serve = [&]() -> conn::Task<void> {
        Result<conn::ConnPtr> stream =
            co_await Server(context::cancel::Context::Background(), server_end, &*config);
        if (!stream) {
          got = "error: " + stream.error().text();
          co_return;
        }
        std::vector<uint8_t> buf(64);
        conn::IoResult r = co_await (*stream)->Read(buf);
        got = std::string(buf.begin(), buf.begin() + static_cast<long>(r.n));
        (*stream)->Close();
      };
      auto drive = [&]() -> conn::Task<void> {
        co_await client->Write(HelloNaming("site.example", ""));
        (void)co_await ReadFrame(*site_test);
        size_t at = 0;
        for (size_t end : c.writes) {
          co_await site_test->Write(std::span(site).subspan(at, end - at));
          at = end;
        }
        // Everything relayed, so the server has hashed it all before the tag comes.
        Bytes relayed(site.size());
        co_await ReadFull(*client, relayed);
        Hmac h(kV2Password);
        h.Write(std::span(site).first(c.tagged));
        const std::array<uint8_t, 20> sum = h.Sum();
        Bytes tagged(sum.begin(), sum.begin() + 8);
        const std::string payload = "proxy data";
        tagged.insert(tagged.end(), payload.begin(), payload.end());
        Bytes first = {kApplicationData, 3, 3, 0, static_cast<uint8_t>(tagged.size())};
        first.insert(first.end(), tagged.begin(), tagged.end());
        co_await client->Write(first);
        if (!c.taken) {
          // Not recognised: the record goes on to the site.
          Result<Bytes> forwarded = co_await ReadFrame(*site_test);
          EXPECT_TRUE(forwarded.ok() && *forwarded == first) << c.name;
        }
        // The server has the tagged record whole; a tag it does not take ends with the
        // connection.
        client->Close();
        site_test->Close();
      };
      using namespace boost::asio::experimental::awaitable_operators;
      co_await (serve() && drive());
      if (c.taken) {
        EXPECT_EQ(got, "proxy data") << c.name;
      } else {
        EXPECT_NE(got, "proxy data") << c.name;
      }
    }());
  }
}

}  // namespace
}  // namespace tarsel::transport::shadowtls
