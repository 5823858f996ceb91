// The resolver and the local DNS server against a real unbound on loopback, queried with dig.
// unbound logs every query it receives, which is how upstream traffic is counted.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "component/ca/cert_pool.h"
#include "component/dns/message/edns.h"
#include "component/resolver/hosts_table.h"
#include "dns/doh_peers_for_test.h"
#include "dns/enhancer.h"
#include "dns/handler.h"
#include "dns/resolver.h"
#include "dns/server.h"
#include "dns/transform.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/unbound_server.h"

namespace tarsel::dns {
namespace {

namespace asio = boost::asio;
using nerovik::testing::FreePort;
using nerovik::testing::Shell;

// One answer row; Dig parses the owner name and class as well but drops them.
struct DigRecord {
  uint32_t ttl = 0;
  std::string type;
  std::string data;
};

// The answer section as dig prints it with +noall +answer.
std::vector<DigRecord> Dig(uint16_t port, const std::string& name, const std::string& type) {
  // With +tries=1 a lost query is not repeated by dig, so the upstream counts in the tests are not
  // raised by retries.
  std::istringstream in(Shell("dig @127.0.0.1 -p " + std::to_string(port) +
                              " +tries=1 +time=3 +noall +answer " + name + " " + type));
  std::vector<DigRecord> out;
  std::string owner, klass;
  DigRecord r;
  while (in >> owner >> r.ttl >> klass >> r.type && std::getline(in, r.data)) {
    // getline starts right after the type, so the data still begins with the separating blanks.
    r.data.erase(0, r.data.find_first_not_of(" \t"));
    out.push_back(r);
  }
  return out;
}

// Cuts the word between "status: " (8 characters) and the next comma: "status: NOERROR, id: 1"
// gives "NOERROR". Without a header, as on a timeout, the result is empty and so differs from
// every real status.
std::string DigStatus(uint16_t port, const std::string& name, const std::string& type) {
  std::string out =
      Shell("dig @127.0.0.1 -p " + std::to_string(port) + " +tries=1 +time=3 " + name + " " + type);
  auto at = out.find("status: ");
  if (at == std::string::npos) return "";
  return out.substr(at + 8, out.find(',', at) - at - 8);
}

// Results have no empty state, which futures need: they travel in an optional.
template <class T>
asio::awaitable<std::optional<T>> Optional(asio::awaitable<T> op) {
  co_return co_await std::move(op);
}

// Starts `op` on `ex` and returns without waiting for it. The operation moves into the coroutine,
// and an exception it throws comes out of the future's get().
template <class Executor, class T>
std::future<std::optional<T>> Spawn(Executor ex, asio::awaitable<T> op) {
  return asio::co_spawn(ex, Optional(std::move(op)), asio::use_future);
}

// Blocks the calling thread until `op` is done, so `io` must be running on another thread. Called
// from the io thread itself it would wait forever.
template <class T>
T Await(asio::io_context& io, asio::awaitable<T> op) {
  return *Spawn(io.get_executor(), std::move(op)).get();
}

// The tests share one unbound, one io_context run by a single thread, and one listener port. The
// query log also grows over the whole suite, so a test that counts upstream queries needs a name
// no other test asks for.
class ResolverInteropTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // unbound is required: its absence fails the suite, while a missing python3 or kresd only
    // skips the test that needs it.
    ASSERT_FALSE(nerovik::testing::FindProgram("unbound").empty())
        << "unbound is missing: run tools/install-deps";
    std::string many;
    for (int i = 1; i <= 60; ++i)
      many +=
          "  local-data: \"many.nerovik.test. 300 IN A 198.51.100." + std::to_string(i) + "\"\n";
    unbound_ = new nerovik::testing::UnboundServer(
        "  local-zone: \"nerovik.test.\" static\n"
        "  local-data: \"www.nerovik.test. 300 IN A 192.0.2.10\"\n"
        "  local-data: \"stale.nerovik.test. 300 IN A 192.0.2.11\"\n"
        "  local-data: \"flight.nerovik.test. 0 IN A 192.0.2.12\"\n"
        "  local-data: \"mapped.nerovik.test. 300 IN A 10.0.0.7\"\n"
        "  local-data: \"mapped.nerovik.test. 300 IN A 127.0.0.9\"\n" +
            many,
        /*log_queries=*/true);
    upstream_port_ = unbound_->Port();
    for (int i = 0; i < 100; ++i) {
      if (Shell("dig @127.0.0.1 -p " + std::to_string(upstream_port_) +
                " +short +tries=1 +time=1 www.nerovik.test A")
              .find("192.0.2.10") != std::string::npos)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The guard must exist before the thread starts: run() returns as soon as it finds no work,
    // and nothing has been posted yet.
    work_.emplace(io_.get_executor());
    thread_ = std::thread([] { io_.run(); });
  }

  static void TearDownTestSuite() {
    // The empty address stops the listener while the io thread still runs. Then the guard goes,
    // the context stops and the thread is joined, since destroying a joinable std::thread ends the
    // process. unbound is deleted last, when no coroutine runs that could still query it.
    ReCreateServer(io_.get_executor(), "", std::nullopt, nullptr);
    work_.reset();
    io_.stop();
    if (thread_.joinable()) thread_.join();
    delete unbound_;
    unbound_ = nullptr;
  }

  // Queries for `name` that unbound has logged so far.
  static int UpstreamQueries(const std::string& name) {
    // The log is read from the start on every call, so the count covers the whole suite. The blank
    // before the name and the dot and blank after it keep longer names that end in `name` from
    // matching. A file that cannot be opened counts as 0.
    std::ifstream in(unbound_->LogFile());
    std::string line;
    int n = 0;
    while (std::getline(in, line))
      n += line.find(" " + name + ". ") != std::string::npos;
    return n;
  }

  // A fresh config with unbound's plain UDP port as the one main server; upstream_port_ must
  // already be set by SetUpTestSuite.
  static Config UpstreamConfig() {
    Config cfg;
    NameServer ns;
    ns.Net = "udp";
    ns.Addr = "127.0.0.1:" + std::to_string(upstream_port_);
    cfg.Main = {ns};
    return cfg;
  }

  // Starts (or re-points) the engine's listener at a service over `resolver` and `enhancer`.
  static uint16_t Serve(std::shared_ptr<component::resolver::Resolver> resolver,
                        std::shared_ptr<ResolverEnhancer> enhancer) {
    // Chosen on the first call and kept for the suite. Later calls therefore pass the address
    // already in use, and ReCreateServer only swaps the service without binding again.
    static uint16_t port = FreePort();
    auto service = std::make_shared<Service>(newHandler(std::move(resolver), std::move(enhancer)));
    ReCreateServer(io_.get_executor(), "127.0.0.1:" + std::to_string(port),
                   component::listen::NewListenConfig(), service);
    return port;
  }

  static inline nerovik::testing::UnboundServer* unbound_ = nullptr;
  static inline uint16_t upstream_port_ = 0;
  // Declared before the guard and the thread that use it, so it is destroyed after them.
  static inline asio::io_context io_;
  static inline std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  static inline std::thread thread_;
};

// Follows one record with TTL 300 by moving the resolver's clock instead of sleeping: at 0 s it is
// fetched, at 100 s served from the cache with about 200 s left, and at 1000 s served expired with
// TTL 1 while a refresh runs. The next answer has its full TTL again.
TEST_F(ResolverInteropTest, CacheCountsDownAndServesStaleOnceThenRefreshes) {
  auto resolver = NewResolver(UpstreamConfig()).Main;
  auto offset = std::make_shared<std::atomic<int64_t>>(0);
  // The clock is read on the io thread, hence the atomic. The lambda shares ownership of the
  // offset because the listener keeps the resolver after this test ends, until another service
  // replaces it.
  resolver->SetClock([offset] { return Clock::now() + std::chrono::seconds(offset->load()); });
  uint16_t port = Serve(resolver, NewEnhancer({}));

  auto first = Dig(port, "stale.nerovik.test", "A");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].data, "192.0.2.11");
  EXPECT_GT(first[0].ttl, 290u);

  *offset = 100;
  auto cached = Dig(port, "stale.nerovik.test", "A");
  ASSERT_EQ(cached.size(), 1u);
  EXPECT_LE(cached[0].ttl, 200u);
  EXPECT_GT(cached[0].ttl, 190u);
  // Still one logged query, so the second answer came from the cache.
  EXPECT_EQ(UpstreamQueries("stale.nerovik.test"), 1);

  *offset = 1000;  // past the expiry
  auto stale = Dig(port, "stale.nerovik.test", "A");
  ASSERT_EQ(stale.size(), 1u);
  EXPECT_EQ(stale[0].ttl, 1u);
  // The refresh runs apart from the stale answer, so its query may reach the log after dig has
  // returned; the wait is at most 100 times 20 ms, about 2 seconds.
  for (int i = 0; i < 100 && UpstreamQueries("stale.nerovik.test") < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(UpstreamQueries("stale.nerovik.test"), 2);

  auto fresh = Dig(port, "stale.nerovik.test", "A");
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_GT(fresh[0].ttl, 290u);
  // The count stays at 2: the fresh answer came from the entry the refresh stored, not from a
  // third query.
  EXPECT_EQ(UpstreamQueries("stale.nerovik.test"), 2);
}

// The name carries TTL 0, so nothing is cached: only the single flight can merge the questions.
TEST_F(ResolverInteropTest, ConcurrentIdenticalQuestionsCostOneUpstreamQuery) {
  auto resolver = NewResolver(UpstreamConfig()).Main;
  using Flight = std::future<std::optional<Result<Addresses>>>;
  // All flights are started by one task before any of them runs, so they all meet in flight.
  auto flights = Await(io_, [resolver]() -> asio::awaitable<std::vector<Flight>> {
    // The flights run on the same executor as this task, which one thread serves, so none can run
    // until the task gives up that thread.
    auto ex = co_await asio::this_coro::executor;
    std::vector<Flight> out;
    for (int i = 0; i < 16; ++i)
      out.push_back(Spawn(ex, resolver->LookupIPv4("flight.nerovik.test")));
    co_return out;
  }());
  for (auto& f : flights) {
    // get() empties the future, so the result is taken out once and kept for both checks.
    auto ips = *f.get();
    ASSERT_TRUE(ips) << ips.error().text();
    EXPECT_EQ(ips->at(0).to_string(), "192.0.2.12");
  }
  EXPECT_EQ(UpstreamQueries("flight.nerovik.test"), 1);
  // With no flight left to join, the same question goes upstream again. This shows that the single
  // query above came from merging and not from a cached answer.
  ASSERT_TRUE(Await(io_, resolver->LookupIPv4("flight.nerovik.test")));
  EXPECT_EQ(UpstreamQueries("flight.nerovik.test"), 2);
}

// Queries unbound directly through a client, without the engine's listener. The complete set of 60
// records and a clear truncated flag show that the client dropped the cut UDP answer and returned
// the one from TCP, under the caller's id 77.
TEST_F(ResolverInteropTest, TruncatedUdpAnswerIsAskedAgainOverTcp) {
  auto c = newClient("127.0.0.1:" + std::to_string(upstream_port_), nullptr, "", {}, nullptr, "");
  auto answer = Await(io_, c->ExchangeContext(Message::Query(77, "many.nerovik.test.",
                                                             component::dns::message::type::kA)));
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_FALSE(answer->header.truncated);
  EXPECT_EQ(answer->answer.size(), 60u);
  EXPECT_EQ(answer->header.id, 77);
}

TEST_F(ResolverInteropTest, LargeAnswerIsCutToFitUdpAndSentWholeOverTcp) {
  uint16_t port = Serve(NewResolver(UpstreamConfig()).Main, NewEnhancer({}));
  // +noedns leaves out the OPT record, which limits the UDP answer to 512 bytes. +ignore keeps dig
  // from repeating a truncated query over TCP by itself, which would hide the cut answer.
  std::string dig = "dig @127.0.0.1 -p " + std::to_string(port) +
                    " +tries=1 +time=3 +noedns +ignore many.nerovik.test A";
  // Reads the number after "MSG SIZE  rcvd: " (16 characters); stoi stops at the line end. Without
  // that line the size is 0, which the EXPECT_GT below turns into a failure.
  auto size = [](const std::string& out) {
    auto at = out.find("MSG SIZE  rcvd: ");
    return at == std::string::npos ? 0 : std::stoi(out.substr(at + 16));
  };
  // The second answer comes from the cache, which keeps it whole.
  for (int i = 0; i < 2; ++i) {
    std::string udp = Shell(dig);
    // " tc" is the truncation flag in dig's flags line. The leading blank matters: dig echoes its
    // command line, and the "+tcp" used further down must not match.
    EXPECT_NE(udp.find(" tc"), std::string::npos) << udp;
    EXPECT_EQ(udp.find("ANSWER: 60,"), std::string::npos) << udp;
    EXPECT_GT(size(udp), 0);
    EXPECT_LE(size(udp), 512);
  }
  std::string tcp = Shell(dig + " +tcp");
  EXPECT_EQ(tcp.find(" tc"), std::string::npos) << tcp;
  EXPECT_NE(tcp.find("ANSWER: 60,"), std::string::npos) << tcp;
}

TEST_F(ResolverInteropTest, FakeIpModeHandsOutPoolAddressesAndEmptyHttps) {
  auto prefix = component::fakeip::Prefix::Parse("198.18.0.0/16");
  ASSERT_TRUE(prefix);
  auto pool = component::fakeip::Pool::New({*prefix, 1000, false, nullptr});
  ASSERT_TRUE(pool);
  EnhancerConfig cfg;
  cfg.EnhancedMode = constant::DNSFakeIP;
  cfg.FakeIPPool = *pool;
  cfg.FakeIPSkipper = std::make_shared<component::fakeip::Skipper>();
  // A TTL of 0 is configured, yet dig must see 1, as checked below.
  cfg.FakeIPTTL = 0;
  auto enhancer = NewEnhancer(cfg);
  uint16_t port = Serve(NewResolver(UpstreamConfig()).Main, enhancer);

  auto a = Dig(port, "www.nerovik.test", "A");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].ttl, 1u);
  EXPECT_TRUE(a[0].data.starts_with("198.18.0.")) << a[0].data;
  // The address must lead back to the name, since a connection to a fake address carries no other
  // hint of its host.
  EXPECT_TRUE(enhancer->IsFakeIP(asio::ip::make_address(a[0].data)));
  EXPECT_EQ(enhancer->FindHostByIP(asio::ip::make_address(a[0].data)), "www.nerovik.test");

  // Both checks are needed: an empty answer section alone would also result from a timeout or
  // NXDOMAIN, and NOERROR alone would allow records.
  EXPECT_EQ(DigStatus(port, "www.nerovik.test", "HTTPS"), "NOERROR");
  EXPECT_TRUE(Dig(port, "www.nerovik.test", "HTTPS").empty());
}

TEST_F(ResolverInteropTest, HostsAnswerCarriesTtlTenAndMappingRecordsGlobalAddresses) {
  auto trie = std::make_shared<component::trie::DomainTrie<component::resolver::HostValue>>();
  auto value = component::resolver::NewHostValue({"203.0.113.5"});
  ASSERT_TRUE(value);
  ASSERT_FALSE(trie->Insert("hosted.nerovik.test", *value));
  // DefaultHosts is shared by the whole process, so the table found here is put back at the end of
  // the test.
  auto previous = component::resolver::DefaultHosts.load();
  component::resolver::DefaultHosts.store(std::make_shared<const component::resolver::Hosts>(trie));

  EnhancerConfig cfg;
  cfg.EnhancedMode = constant::DNSMapping;
  cfg.UseHosts = true;
  auto enhancer = NewEnhancer(cfg);
  uint16_t port = Serve(NewResolver(UpstreamConfig()).Main, enhancer);

  auto hosted = Dig(port, "hosted.nerovik.test", "A");
  ASSERT_EQ(hosted.size(), 1u);
  EXPECT_EQ(hosted[0].ttl, 10u);
  EXPECT_EQ(hosted[0].data, "203.0.113.5");

  ASSERT_EQ(Dig(port, "mapped.nerovik.test", "A").size(), 2u);
  EXPECT_EQ(enhancer->FindHostByIP(asio::ip::make_address("10.0.0.7")), "mapped.nerovik.test");
  EXPECT_FALSE(enhancer->FindHostByIP(asio::ip::make_address("127.0.0.9")));
  component::resolver::DefaultHosts.store(previous);
}

// The configured client subnet travels on the wire; a raw socket stands in for the upstream.
TEST_F(ResolverInteropTest, ClientSubnetIsOnTheWire) {
  // Port 0 lets the system choose a free port, which local_endpoint() then reports.
  asio::ip::udp::socket upstream(io_,
                                 asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  NameServer ns;
  ns.Addr = "127.0.0.1:" + std::to_string(upstream.local_endpoint().port());
  ns.Params = {{"ecs", "10.1.2.0/24"}};
  auto clients = transform({ns}, nullptr);
  ASSERT_EQ(clients.size(), 1u);
  Message query = Message::Query(9, "ecs.nerovik.test.", component::dns::message::type::kA);
  // The exchange must start before the blocking receive below: it runs on the io thread while this
  // thread plays the upstream.
  auto pending = Spawn(io_.get_executor(), clients[0]->ExchangeContext(query));

  std::vector<uint8_t> buf(4096);
  asio::ip::udp::endpoint peer;
  size_t n = upstream.receive_from(asio::buffer(buf), peer);
  auto sent = component::dns::message::Unpack(std::span<const uint8_t>(buf.data(), n));
  ASSERT_TRUE(sent);
  const auto* opt = component::dns::message::FindOpt(*sent);
  ASSERT_NE(opt, nullptr);
  const auto& options = std::get<component::dns::message::OPT>(opt->data).options;
  ASSERT_EQ(options.size(), 1u);
  EXPECT_EQ(options[0].code, component::dns::message::kEdnsClientSubnet);
  // The EDNS client subnet layout: family 1 (IPv4) in two bytes, source prefix length 24, scope
  // length 0, then only the three address bytes that a /24 covers, 10.1.2.
  EXPECT_EQ(options[0].data, (std::vector<uint8_t>{0, 1, 24, 0, 10, 1, 2}));
  EXPECT_TRUE(query.extra.empty());  // the caller's query is untouched

  // Built from the received query, so the id and question match what the client sent and it can
  // accept the reply.
  Message reply = *sent;
  reply.header.response = true;
  upstream.send_to(asio::buffer(*component::dns::message::Pack(reply)), peer);
  auto answer = *pending.get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->header.id, 9);
}

// For Net "rcode" the address is the name of a response code, not a host. The resolver builds the
// reply itself, echoing the question with the code REFUSED, and an unknown name such as "teapot"
// gives no client.
TEST_F(ResolverInteropTest, RcodeUpstreamAnswersWithoutTraffic) {
  NameServer ns;
  ns.Net = "rcode";
  ns.Addr = "refused";
  Config cfg;
  cfg.Main = {ns};
  auto resolver = NewResolver(cfg).Main;
  Message query = Message::Query(5, "any.nerovik.test.", component::dns::message::type::kMX);
  auto answer = Await(io_, resolver->ExchangeContext(query));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->header.rcode, component::dns::message::rcode::kRefused);
  EXPECT_TRUE(answer->header.response);
  EXPECT_EQ(answer->question, query.question);
  EXPECT_FALSE(newRCodeClient("teapot"));
}

// dig through the engine's DNS server to one unbound over each encrypted transport: its
// tls-port, its https-port (HTTP/2), and HTTP/1.1 through the Python forwarder; HTTP/3 to
// ngtcp2's server handing out a fixed answer (when installed).
TEST_F(ResolverInteropTest, DigIsAnsweredThroughEncryptedUpstreams) {
  namespace nt = nerovik::testing;
  if (nt::FindProgram("python3").empty()) GTEST_SKIP() << "python3 not installed";
  nt::TempDir dir("nv-dig-encrypted");
  doh_test::MakeDohCertificates(dir);
  const std::string tls_port = std::to_string(FreePort());
  const std::string https_port = std::to_string(FreePort());
  // One unbound serves all three cases: the ports named by tls-port and https-port speak DNS over
  // TLS and over HTTPS, and its plain port, Port(), is where the forwarder sends its queries.
  nt::UnboundServer upstream(
      "  interface: 127.0.0.1@" + tls_port + "\n  interface: 127.0.0.1@" + https_port +
      "\n  tls-port: " + tls_port + "\n  https-port: " + https_port + "\n  tls-service-key: \"" +
      dir.File("server.key") + "\"\n  tls-service-pem: \"" + dir.File("server.pem") +
      "\"\n  local-zone: \"enc.nerovik.test.\" static\n"
      "  local-data: \"tls.enc.nerovik.test. 300 IN A 192.0.2.21\"\n"
      "  local-data: \"h2.enc.nerovik.test. 300 IN A 192.0.2.22\"\n"
      "  local-data: \"h1.enc.nerovik.test. 300 IN A 192.0.2.23\"\n");
  ASSERT_TRUE(upstream.Ready());
  const uint16_t http_port = FreePort();
  nt::PeerProcess forwarder({"python3", "-c", doh_test::kForwarder, std::to_string(http_port),
                             std::to_string(upstream.Port()), dir.File("requests.log")},
                            {.log_file = dir.File("forwarder.out"), .env = {}});
  // The peers are separate processes that need time to bind; a query sent earlier would be
  // refused.
  ASSERT_TRUE(forwarder.WaitListening(http_port));
  ASSERT_TRUE(nt::WaitTcpListening(static_cast<uint16_t>(std::stoi(https_port))));
  // Adds the test's CA to the process-wide pool, which the ResetCertificate call at the end
  // undoes. AddCertificate returns an error, so false means success.
  ASSERT_FALSE(component::ca::AddCertificate(Shell("cat " + dir.File("ca.pem"))));
  // Without gtlsserver this stays empty and only the HTTP/3 case is dropped; the other transports
  // are still tested.
  std::optional<doh_test::StaticHttp3Answer> http3;
  if (!nt::FindProgram("gtlsserver").empty())
    http3.emplace(dir, "h3.enc.nerovik.test.", "192.0.2.24");

  struct Case {
    const char* net;
    std::string addr;
    const char* name;
    const char* address;
    Params params;
  };
  std::vector<Case> cases = {
      {"tls", "127.0.0.1:" + tls_port, "tls.enc.nerovik.test", "192.0.2.21", {}},
      {"https",
       "https://127.0.0.1:" + https_port + "/dns-query",
       "h2.enc.nerovik.test",
       "192.0.2.22",
       {}},
      {"https",
       "http://127.0.0.1:" + std::to_string(http_port) + "/dns-query",
       "h1.enc.nerovik.test",
       "192.0.2.23",
       {}},
  };
  if (http3)
    cases.push_back({"https", http3->Url(), "h3.enc.nerovik.test", "192.0.2.24", {{"h3", "true"}}});
  // Each case gets a new resolver behind the same listener port and asks for a name of its own
  // with its own address, so an answer left from an earlier case cannot pass for this one.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.addr);
    NameServer ns;
    ns.Net = tc.net;
    ns.Addr = tc.addr;
    ns.Params = tc.params;
    // The upstreams are reached by loopback address, so the certificate is checked against this
    // name instead of the address.
    ns.Params["name-cert-verify"] = doh_test::kDohServerName;
    Config cfg;
    cfg.Main = {ns};
    uint16_t port = Serve(NewResolver(cfg).Main, NewEnhancer({}));
    auto answer = Dig(port, tc.name, "A");
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].data, tc.address);
  }
  // The HTTP/1.1 query went through the forwarder, once, with id 0.
  EXPECT_EQ(Shell("cat " + dir.File("requests.log")), "id=0 padded=False auth=\n");
  component::ca::ResetCertificate();
}

// dig through the engine's DNS server to Knot Resolver's TLS and DoH (HTTP/2) listeners, each
// answering from the resolver's hints.
TEST_F(ResolverInteropTest, DigIsAnsweredFromKresdThroughTlsAndHttp2) {
  namespace nt = nerovik::testing;
  if (nt::FindProgram("kresd").empty()) GTEST_SKIP() << "knot-resolver not installed";
  nt::TempDir dir("nv-dig-kresd");
  doh_test::MakeDohCertificates(dir);
  const uint16_t tls_port = FreePort();
  const uint16_t https_port = FreePort();
  // kresd refuses the special-use .test names, so the hints live under a made-up top level.
  const std::string conf = "net.listen('127.0.0.1', " + std::to_string(tls_port) +
                           ", { kind = 'tls' })\n"
                           "net.listen('127.0.0.1', " +
                           std::to_string(https_port) +
                           ", { kind = 'doh2' })\n"
                           "net.tls('" +
                           dir.File("server.pem") + "', '" + dir.File("server.key") +
                           "')\n"
                           "trust_anchors.remove('.')\n"
                           "modules.load('hints > iterate')\n"
                           "hints['tls.kres.nerovik'] = '192.0.2.57'\n"
                           "hints['h2.kres.nerovik'] = '192.0.2.58'\n"
                           "cache.open(10*MB, 'lmdb://" +
                           dir.File("cache") + "')\n";
  // The configuration is written to a file in the temporary directory, which also holds the cache
  // and is kresd's working directory; -n keeps kresd from opening its interactive console.
  nt::PeerProcess kresd({"kresd", "-n", "-c", dir.Write("kresd.lua", conf), dir.Path()},
                        {.log_file = dir.File("kresd.out"), .env = {}});
  // On failure kresd's own output is shown, as a configuration it rejects also ends with no
  // listener.
  ASSERT_TRUE(kresd.WaitListening(tls_port)) << Shell("cat " + dir.File("kresd.out"));
  ASSERT_TRUE(kresd.WaitListening(https_port)) << Shell("cat " + dir.File("kresd.out"));
  ASSERT_FALSE(component::ca::AddCertificate(Shell("cat " + dir.File("ca.pem"))));

  struct Case {
    const char* net;
    std::string addr;
    const char* name;
    const char* address;
  };
  const Case cases[] = {
      {"tls", "127.0.0.1:" + std::to_string(tls_port), "tls.kres.nerovik", "192.0.2.57"},
      {"https", "https://127.0.0.1:" + std::to_string(https_port) + "/dns-query", "h2.kres.nerovik",
       "192.0.2.58"},
  };
  // As in the previous test, each round swaps in a new resolver on the same listener port, with
  // the certificate checked by name because the upstream is a loopback address.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.addr);
    NameServer ns;
    ns.Net = tc.net;
    ns.Addr = tc.addr;
    ns.Params["name-cert-verify"] = doh_test::kDohServerName;
    Config cfg;
    cfg.Main = {ns};
    uint16_t port = Serve(NewResolver(cfg).Main, NewEnhancer({}));
    auto answer = Dig(port, tc.name, "A");
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].data, tc.address);
  }
  component::ca::ResetCertificate();
}

}  // namespace
}  // namespace tarsel::dns
