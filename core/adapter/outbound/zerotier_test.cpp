// The ZeroTier outbound: the entry's checks with their exact texts, what it derives, the dial of
// a build without a node, and the network state over a scripted node.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <future>
#include <thread>

#include "adapter/outbound/entry_for_test.h"
#include "adapter/outbound/zerotier.h"
#include "adapter/outbound/zerotier_node_for_test.h"
#include "common/net/conn/copy.h"
#include "common/net/conn/tcp_conn.h"
#include "constant/path.h"
#include "log/log.h"
#include "netstack/stack.h"
#include "platform/zerotier/facility.h"
#include "support/echo_server.h"
#include "support/temp_dir.h"

namespace tarsel::adapter::outbound {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using zerotier_test::ScriptedFacility;

// The same network appears as a number in Config and in the frames of FarSide, and as text in the
// state directory and the log lines, so these must change together.
constexpr const char* kNetwork = "a1b2c3d4e5f60708";
constexpr const char* kNoZeroTierNode =
    "zerotier outbound: no ZeroTier node facility in this build";
// A well-formed identity text (the keys are not checked without a node).
const std::string kPublicKey(128, 'a');
const std::string kPrivateKey(128, 'b');

// The smallest entry that builds. Its name also shapes results the cases compare literally: the
// state directory ends in 43b2fb063343 for zt, and log lines carry the tag [ZeroTier](zt).
ZeroTierOption Minimal() {
  ZeroTierOption o;
  o.Name = "zt";
  o.Network = kNetwork;
  return o;
}

// Every case runs with a home directory of its own and no node installed unless it says so.
class ZeroTierTest : public testing::Test {
 protected:
  void SetUp() override {
    // The home directory and the facility are process-wide, so the old home is kept for TearDown;
    // without that, later tests would inherit this one's directory.
    saved_home_ = constant::GetPath().HomeDir();
    constant::GetPath().SetHomeDir(home_.Path());
    platform::zerotier::InstallFacility(nullptr);
  }
  void TearDown() override {
    platform::zerotier::InstallFacility(nullptr);
    constant::GetPath().SetHomeDir(saved_home_);
  }

  nerovik::testing::TempDir home_{"nv-zerotier"};
  std::string saved_home_;
};

// Each case edits a fresh minimal entry and builds it, so one case cannot influence another. The
// pairs around a limit show that it is inclusive: MTU 1279 fails and 1280 builds, 10000 builds and
// 10001 fails, while 0 is accepted as well.
TEST_F(ZeroTierTest, ConstructionChecksTheEntry) {
  struct Case {
    std::string name;
    std::function<void(ZeroTierOption&)> edit;
    std::string error;  // empty: built
  };
  // The public half of an identity, refused as it stands. With a colon and the private key added,
  // and with blanks and a newline around it, it builds, so outer whitespace is tolerated.
  const std::string identity = "43b2fb0633:0:" + kPublicKey;
  const std::vector<Case> cases = {
      {"network-short", [](auto& o) { o.Network = "a1b2c3d4e5f607"; },
       "invalid ZeroTier network ID"},
      {"network-zero", [](auto& o) { o.Network = "0000000000000000"; },
       "invalid ZeroTier network ID"},
      {"network-no-controller", [](auto& o) { o.Network = "0000000000ffffff"; },
       "invalid ZeroTier network ID"},
      {"network-not-hex", [](auto& o) { o.Network = "a1b2c3d4e5f6070g"; },
       "invalid ZeroTier network ID"},
      {"network-ad-hoc", [](auto& o) { o.Network = "ff00112200000000"; }, ""},
      {"network-upper-case", [](auto& o) { o.Network = "A1B2C3D4E5F60708"; }, ""},
      {"identity-garbage", [](auto& o) { o.IdentitySecret = "nope"; },
       "parse ZeroTier identity-secret: invalid ZeroTier identity text"},
      {"identity-public-only", [&](auto& o) { o.IdentitySecret = identity; },
       "ZeroTier identity-secret must contain private keys: ZeroTier identity has no private key"},
      {"identity-full",
       [&](auto& o) { o.IdentitySecret = "  " + identity + ":" + kPrivateKey + "\n"; }, ""},
      {"mtu-low", [](auto& o) { o.MTU = 1279; }, "ZeroTier MTU must be between 1280 and 10000"},
      {"mtu-high", [](auto& o) { o.MTU = 10001; }, "ZeroTier MTU must be between 1280 and 10000"},
      {"mtu-negative", [](auto& o) { o.MTU = -1; }, "ZeroTier MTU must be between 1280 and 10000"},
      {"mtu-zero", [](auto& o) { o.MTU = 0; }, ""},
      {"mtu-least", [](auto& o) { o.MTU = 1280; }, ""},
      {"mtu-most", [](auto& o) { o.MTU = 10000; }, ""},
      {"physical-mtu-low", [](auto& o) { o.PhysicalMTU = 509; },
       "ZeroTier physical MTU must be between 510 and 10324"},
      {"physical-mtu-high", [](auto& o) { o.PhysicalMTU = 10325; },
       "ZeroTier physical MTU must be between 510 and 10324"},
      {"physical-mtu-least", [](auto& o) { o.PhysicalMTU = 510; }, ""},
      {"physical-mtu-most", [](auto& o) { o.PhysicalMTU = 10324; }, ""},
      {"planet-missing", [](auto& o) { o.Planet = "no-such-planet"; }, "read ZeroTier planet: "},
      {"orbit-world-short",
       [](auto& o) {
         // Four digits fail the length check. A full-length zero, tested next, passes that check
         // and gets a text of its own.
         o.Orbit = {{"1234", "1122334455"}};
       },
       "ZeroTier orbit world must be a 16-digit hexadecimal ID"},
      {"orbit-world-zero",
       [](auto& o) {
         o.Orbit = {{"0000000000000000", "1122334455"}};
       },
       "invalid ZeroTier orbit world ID"},
      {"orbit-seed-reserved",
       [](auto& o) {
         // The length is right, so it is the leading ff that makes this seed unacceptable. A trace
         // target starting with ff is refused likewise.
         o.Orbit = {{"00000000deadbeef", "ff22334455"}};
       },
       "ZeroTier orbit seed must be a 10-digit node ID"},
      {"orbit-seed-zero",
       [](auto& o) {
         o.Orbit = {{"00000000deadbeef", "0000000000"}};
       },
       "ZeroTier orbit seed must be a 10-digit node ID"},
      {"orbit-duplicate",
       [](auto& o) {
         // The two spellings differ just in letter case and their seeds differ, yet this counts as
         // a duplicate: the world's value decides, and the error prints it in lower case.
         o.Orbit = {{"00000000DEADBEEF", "1122334455"}, {"00000000deadbeef", "2233445566"}};
       },
       "duplicate ZeroTier orbit world 00000000deadbeef"},
      {"orbit-two",
       [](auto& o) {
         o.Orbit = {{"00000000deadbeef", "1122334455"}, {"00000000feedf00d", "2233445566"}};
       },
       ""},
      {"fallback-mode-capital", [](auto& o) { o.TCPFallbackMode = "Force"; },
       "invalid ZeroTier TCP fallback mode \"Force\"; expected auto, force, or disable"},
      {"fallback-mode-disable", [](auto& o) { o.TCPFallbackMode = "disable"; }, ""},
      {"ip-stack-mode", [](auto& o) { o.IPStack.Mode = "lwip"; },
       "invalid IP stack mode \"lwip\"; expected auto, gvisor, or mips"},
      {"trace-target-zero", [](auto& o) { o.RemoteTraceTarget = "0000000000"; },
       "ZeroTier remote trace target must be a 10-digit node ID"},
      {"trace-target-reserved", [](auto& o) { o.RemoteTraceTarget = "ff00000001"; },
       "ZeroTier remote trace target must be a 10-digit node ID"},
      {"trace-target-short", [](auto& o) { o.RemoteTraceTarget = "12345"; },
       "ZeroTier remote trace target must be a 10-digit node ID"},
      {"trace-target", [](auto& o) { o.RemoteTraceTarget = "1122334455"; }, ""},
      {"trace-level-high", [](auto& o) { o.RemoteTraceLevel = 31; },
       "ZeroTier remote trace level must be between 0 and 30"},
      {"trace-level-most", [](auto& o) { o.RemoteTraceLevel = 30; }, ""},
      {"dns-ignored-without-remote-resolve", [](auto& o) { o.Dns = {"::not a server::"}; }, ""},
      {"primary-port-high", [](auto& o) { o.PrimaryPort = 65536; },
       "ZeroTier primary port must be between 0 and 65535"},
      {"primary-port-negative", [](auto& o) { o.PrimaryPort = -1; },
       "ZeroTier primary port must be between 0 and 65535"},
      {"secondary-port-low", [](auto& o) { o.SecondaryPort = -2; },
       "ZeroTier secondary port must be between -1 and 65535"},
      {"ports-equal", [](auto& o) { o.PrimaryPort = o.SecondaryPort = 9993; },
       "ZeroTier primary and secondary ports must differ"},
      {"ports-equal-any", [](auto& o) { o.PrimaryPort = o.SecondaryPort = 0; }, ""},
      {"secondary-off",
       [](auto& o) {
         o.PrimaryPort = 9993;
         // Minus one is valid for the secondary port and not for the primary one, whose range
         // starts at 0.
         o.SecondaryPort = -1;
       },
       ""},
      {"relay-no-port", [](auto& o) { o.TCPFallbackRelay = "relay.test"; },
       "invalid ZeroTier TCP fallback relay: address relay.test: missing port in address"},
      {"relay-empty-host", [](auto& o) { o.TCPFallbackRelay = ":443"; },
       "invalid ZeroTier TCP fallback relay: relay host and port must be non-zero"},
      {"relay-port-zero", [](auto& o) { o.TCPFallbackRelay = "relay.test:0"; },
       "invalid ZeroTier TCP fallback relay: relay host and port must be non-zero"},
      {"relay-port-name", [](auto& o) { o.TCPFallbackRelay = "relay.test:https"; },
       "invalid ZeroTier TCP fallback relay: relay host and port must be non-zero"},
      {"relay", [](auto& o) { o.TCPFallbackRelay = "relay.test:443"; }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZeroTierOption o = Minimal();
    c.edit(o);
    auto built = NewZeroTier(o);
    if (c.error.empty()) {
      EXPECT_TRUE(built.ok()) << built.error().text();
    } else {
      ASSERT_FALSE(built.ok());
      // The length of the expected text cuts the actual one, which makes this a prefix check. A
      // text ending in a space, as in planet-missing, stops there because the rest depends on the
      // file error; the others must then match in full.
      EXPECT_EQ(built.error().text().substr(0, c.error.size()), c.error);
      if (c.error.back() != ' ') {
        EXPECT_EQ(built.error().text(), c.error);
      }
    }
  }
}

TEST_F(ZeroTierTest, ConstructionNormalisesTheEntry) {
  ZeroTierOption o = Minimal();
  // IP stack modes are accepted in capitals and kept in lower case, whereas the TCP fallback mode
  // is case-sensitive: Force is refused in the table above.
  o.IPStack.Mode = "MIPS";
  auto built = NewZeroTier(o);
  ASSERT_TRUE(built.ok()) << built.error().text();
  const ZeroTierOption& kept = (*built)->option();
  EXPECT_EQ(kept.TCPFallbackMode, "auto");
  EXPECT_EQ(kept.TCPFallbackRelay, kZeroTierDefaultTCPRelay);
  EXPECT_EQ(kept.IPStack.Mode, "mips");
  // The relative default path is joined to the home directory at construction, although the
  // directory itself does not appear until a node starts.
  EXPECT_EQ(kept.StateDir, home_.Path() + "/zerotier/a1b2c3d4e5f60708-43b2fb063343");
  EXPECT_EQ((*built)->Type(), constant::AdapterType::ZeroTier);
  EXPECT_EQ((*built)->Addr(), kNetwork);
  EXPECT_FALSE((*built)->SupportUDP());
  // Construction writes nothing.
  EXPECT_FALSE(fs::exists(home_.File("zerotier")));
}

TEST_F(ZeroTierTest, PathsOutsideTheHomeDirectoryAreRefused) {
  struct Case {
    std::string name;
    std::function<void(ZeroTierOption&)> edit;
  };
  const std::vector<Case> cases = {
      {"state-dir", [](auto& o) { o.StateDir = "/var/lib/elsewhere"; }},
      {"state-dir-climbing", [](auto& o) { o.StateDir = "../outside"; }},
      {"planet", [](auto& o) { o.Planet = "/etc/hostname"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZeroTierOption o = Minimal();
    c.edit(o);
    auto built = NewZeroTier(o);
    ASSERT_FALSE(built.ok());
    // rfind from position 0 can match at the start alone, so a result of 0 means the message
    // begins with this text. What follows it is not compared.
    EXPECT_EQ(
        built.error().text().rfind("path is not subpath of home directory or SAFE_PATHS: ", 0), 0u)
        << built.error().text();
  }
}

// The directory is the network text, a hyphen and a suffix that depends on the name. Upper and
// lower case spell the same network ID but give two directories, so respelling the network in an
// entry moves its default state directory.
TEST(ZeroTierDerived, DefaultStateDirectory) {
  struct Case {
    std::string name, network, want;
  };
  const std::vector<Case> cases = {
      {"zt", "a1b2c3d4e5f60708", "zerotier/a1b2c3d4e5f60708-43b2fb063343"},
      // The network as written; another name, another directory.
      {"zt", "A1B2C3D4E5F60708", "zerotier/A1B2C3D4E5F60708-43b2fb063343"},
      {"", "a1b2c3d4e5f60708", "zerotier/a1b2c3d4e5f60708-e3b0c44298fc"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ZeroTierDefaultStateDir(c.name, c.network), c.want) << c.name;
}

// An MTU of 0 from the controller stands for 2800, and other values are held between 1280 and
// 10000: 1000 gives 1280 and 20000 gives 10000. A nonzero option can lower the result but not
// raise it: 2800 with 1400 gives 1400, while 1300 with 1400 stays 1300.
TEST(ZeroTierDerived, EffectiveMTU) {
  struct Case {
    int controller, option, want;
  };
  const std::vector<Case> cases = {
      {0, 0, 2800},       {1000, 0, 1280},     {20000, 0, 10000}, {2800, 1400, 1400},
      {1300, 1400, 1300}, {9000, 10000, 9000}, {1280, 0, 1280},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ZeroTierEffectiveMTU(c.controller, c.option), c.want)
        << c.controller << " " << c.option;
}

// Runs coroutines on a thread of its own for as long as the test lasts.
struct Loop {
  asio::io_context ioc;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(ioc);
  // Members are built in order of declaration, so the thread must stay last: it starts at once and
  // uses ioc, which the work guard keeps running while idle.
  std::thread thread{[this] { ioc.run(); }};
  // stop makes run return without finishing pending work, such as a dial that is still waiting.
  // The join has to come before ioc is destroyed, since the thread runs inside it.
  ~Loop() {
    work.reset();
    ioc.stop();
    thread.join();
  }
  // The result in an optional: a future needs a default-constructible value.
  template <class T>
  std::future<std::optional<T>> Spawn(common::net::conn::Task<T> task) {
    // The lambda captures nothing and takes the task by value, so the coroutine frame owns what it
    // needs after Spawn has returned.
    auto wrapped = [](common::net::conn::Task<T> t) -> common::net::conn::Task<std::optional<T>> {
      co_return co_await std::move(t);
    };
    return asio::co_spawn(ioc, wrapped(std::move(task)), asio::use_future);
  }
  // Blocks the caller until the task ends. Calling it from the loop's own thread would wait
  // forever, as that single thread has to run the task.
  template <class T>
  T Await(common::net::conn::Task<T> task) {
    return *Spawn(std::move(task)).get();
  }
};

constant::MetadataPtr To(const std::string& ip, uint16_t port) {
  auto metadata = std::make_shared<constant::Metadata>();
  metadata->DstIP = boost::asio::ip::make_address(ip);
  metadata->DstPort = port;
  return metadata;
}

TEST_F(ZeroTierTest, WithoutANodeTheEntryBuildsAndEveryDialFailsAtOnce) {
  auto built = ParseEntryForTest(R"({"name":"zt","type":"zerotier","network":"a1b2c3d4e5f60708",)"
                                 R"("udp":true})");
  ASSERT_TRUE(built.ok()) << built.error().text();
  EXPECT_EQ((*built)->Type(), constant::AdapterType::ZeroTier);
  EXPECT_TRUE((*built)->SupportUDP());
  Loop loop;
  for (int i = 0; i < 2; ++i) {
    auto dialed =
        loop.Await((*built)->DialContext(context::Context::Background(), To("10.1.2.3", 80)));
    ASSERT_FALSE(dialed.ok());
    EXPECT_EQ(dialed.error().text(), kNoZeroTierNode);
    auto listened = loop.Await(
        (*built)->ListenPacketContext(context::Context::Background(), To("10.1.2.3", 53)));
    ASSERT_FALSE(listened.ok());
    EXPECT_EQ(listened.error().text(), kNoZeroTierNode);
  }
  EXPECT_FALSE(fs::exists(home_.File("zerotier")));
  EXPECT_FALSE((*built)->Close());
}

// --- over the scripted node ---

platform::zerotier::NetworkConfig Config(std::vector<std::string> managed, int mtu = 0) {
  platform::zerotier::NetworkConfig c;
  c.network = 0xa1b2c3d4e5f60708;
  c.name = "test-net";
  c.mtu = mtu;
  for (const std::string& p : managed) {
    const size_t slash = p.find('/');
    c.managed.push_back(
        {boost::asio::ip::make_address(p.substr(0, slash)), std::stoi(p.substr(slash + 1))});
  }
  return c;
}

// Waits a bounded while for `done`.
bool Eventually(const std::function<bool()>& done) {
  // The condition is polled on the test's thread while other threads change what it reads, so it
  // must use calls that allow that. It is tested before the clock, so a success that comes during
  // the last sleep still counts.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Log lines that start with the adapter's tag, collected from the log's subscribers.
struct LogLines {
  // Subscribing at construction means the object has to exist before the action whose lines are
  // counted.
  log::Subscription events = log::Subscribe();
  ~LogLines() { log::UnSubscribe(events); }
  // How many lines equal `line` arrive within `wait`.
  int Count(const std::string& line,
            std::chrono::milliseconds wait = std::chrono::milliseconds(300)) {
    // Events are consumed as they are read, whether they match or not, so a later Count does not
    // see them again. The full wait is spent even after a match, because a second equal line has
    // to show up in the result.
    int seen = 0;
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
      if (auto e = events->ReceiveFor(std::chrono::milliseconds(20))) seen += e->Payload == line;
    }
    return seen;
  }
};

class ZeroTierNodeTest : public ZeroTierTest {
 protected:
  void SetUp() override {
    ZeroTierTest::SetUp();
    facility_ = std::make_shared<ScriptedFacility>();
    platform::zerotier::InstallFacility(facility_);
  }
  void TearDown() override {
    // Closed while the facility and the loop still exist. Tests that close the adapter themselves
    // make this a repeated Close, which is allowed.
    if (adapter_) adapter_->Close();
    ZeroTierTest::TearDown();
  }

  // Builds the adapter and starts its node with a first dial that waits for the network.
  void StartWaiting(ZeroTierOption option = Minimal()) {
    auto built = NewZeroTier(option);
    ASSERT_TRUE(built.ok()) << built.error().text();
    adapter_ = *built;
    // The context has no deadline, so this dial stays pending until the network becomes usable,
    // the adapter fails or closes, or cancelWaiting_ is called. Its future is kept because some
    // tests check how it ends.
    auto [ctx, cancel] = context::Context::WithCancel(context::Context::Background());
    waiting_ = loop_.Spawn(adapter_->DialContext(ctx, To("10.147.17.1", 7)));
    cancelWaiting_ = cancel;
    ASSERT_TRUE(Eventually([&] { return facility_->link() != nullptr; }));
  }
  Result<constant::ConnPtr> Dial(const std::string& ip, uint16_t port,
                                 std::chrono::milliseconds within = std::chrono::seconds(10)) {
    auto [ctx, cancel] =
        context::Context::WithDeadline(context::Context::Background(), loop_.ioc.get_executor(),
                                       common::net::conn::Clock::now() + within);
    auto r = loop_.Await(adapter_->DialContext(ctx, To(ip, port)));
    cancel();
    return r;
  }

  // Declared first so that it is destroyed last, after the adapter and the future whose work runs
  // on it.
  Loop loop_;
  std::shared_ptr<ScriptedFacility> facility_;
  std::shared_ptr<ZeroTier> adapter_;
  std::future<std::optional<Result<constant::ConnPtr>>> waiting_;
  context::cancel::CancelFunc cancelWaiting_;
};

TEST_F(ZeroTierNodeTest, FirstDialMakesThePrivateStateDirectoryAndJoins) {
  StartWaiting();
  const std::string dir = home_.File("zerotier/a1b2c3d4e5f60708-43b2fb063343");
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The mask drops the file type bits, leaving 0700 for the directory and 0600 for the identity
  // files: access for the owner and nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const char* object : {"identity.secret", "identity.public"}) {
    ASSERT_EQ(::stat((dir + "/" + object).c_str(), &st), 0) << object;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << object;
  }
  // Joined at start, and again by the dial's retry while the controller has sent nothing.
  const auto joined = facility_->node()->Joined();
  // The number of joins depends on timing, so the test asks for at least one and checks that all
  // of them name this network.
  ASSERT_FALSE(joined.empty());
  for (platform::zerotier::NetworkId id : joined)
    EXPECT_EQ(id, 0xa1b2c3d4e5f60708u);
  // The waiting dial ends with the adapter.
  adapter_->Close();
  auto r = *waiting_.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "ZeroTier outbound closed");
  EXPECT_FALSE(adapter_->Close());
}

TEST_F(ZeroTierNodeTest, ConfigurationsBuildStacksOnlyForNewAddressesOrMTU) {
  LogLines lines;
  StartWaiting();
  auto* link = facility_->link();
  facility_->node()->Deliver(Config({"10.147.17.5/24"}));
  ASSERT_TRUE(Eventually([&] { return link->Applied().size() == 1; }));
  EXPECT_EQ(link->Applied()[0].mtu, 2800);
  // A destination the network does not carry fails with the link's text before any stack use.
  auto outside = Dial("192.0.2.1", 80);
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.error().text(), "ZeroTier network does not carry 192.0.2.1");
  EXPECT_EQ(lines.Count("[ZeroTier](zt) joined network a1b2c3d4e5f60708 (test-net), "
                        "addresses=[10.147.17.5/24] routes=[] mtu=2800"),
            1);

  // Routes only: the stack stays, nothing is logged.
  auto routed = Config({"10.147.17.5/24"});
  routed.routes.push_back({{boost::asio::ip::make_address("10.147.17.0"), 24}, std::nullopt});
  facility_->node()->Deliver(routed);
  ASSERT_TRUE(Eventually([&] { return link->Applied().size() == 2; }));
  // The same prefixes in another order are no change either.
  auto reordered = Config({"10.147.18.5/24", "10.147.17.5/24"});
  // An added address is a real change and gives one updated line. The next delivery has the same
  // two prefixes swapped, and the one after that differs from it in MTU alone.
  facility_->node()->Deliver(Config({"10.147.17.5/24", "10.147.18.5/24"}));
  ASSERT_TRUE(Eventually([&] { return link->Applied().size() == 3; }));
  EXPECT_EQ(lines.Count("[ZeroTier](zt) updated network a1b2c3d4e5f60708 (test-net), "
                        "addresses=[10.147.17.5/24 10.147.18.5/24] routes=[] mtu=2800"),
            1);
  facility_->node()->Deliver(reordered);
  ASSERT_TRUE(Eventually([&] { return link->Applied().size() == 4; }));
  facility_->node()->Deliver(Config({"10.147.18.5/24", "10.147.17.5/24"}, 1400));
  ASSERT_TRUE(Eventually([&] { return link->Applied().size() == 5; }));
  EXPECT_EQ(link->Applied()[4].mtu, 1400);
  EXPECT_EQ(lines.Count("[ZeroTier](zt) updated network a1b2c3d4e5f60708 (test-net), "
                        "addresses=[10.147.18.5/24 10.147.17.5/24] routes=[] mtu=1400"),
            1);
}

TEST_F(ZeroTierNodeTest, AStaleConfigurationPutsThePreviousOneBackOnTheLink) {
  StartWaiting();
  auto* link = facility_->link();
  const auto first = Config({"10.147.17.5/24"});
  const auto stale = Config({"10.147.17.6/24"});
  const auto newest = Config({"10.147.17.7/24"});
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, released = false;
  // Holds up the link in the middle of applying the stale configuration, so that a newer one can
  // arrive at that moment; the other two pass straight through. The wait tests the released flag,
  // so a notification sent before it begins is not lost.
  link->beforeApply = [&](const platform::zerotier::NetworkConfig& c) {
    // The link gets the configuration with the effective MTU.
    if (c.managed != stale.managed) return;
    std::unique_lock lock(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
  };
  facility_->node()->Deliver(first);
  ASSERT_TRUE(Eventually([&] { return link->Applied().size() == 1; }));
  facility_->node()->Deliver(stale);
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
  }
  // Arrives while the older one is on its way to the link.
  facility_->node()->Deliver(newest);
  {
    std::lock_guard lock(mu);
    released = true;
  }
  cv.notify_all();
  ASSERT_TRUE(Eventually([&] { return link->Applied().size() == 4; }));
  const auto applied = link->Applied();
  std::vector<std::string> order;
  for (const auto& c : applied)
    order.push_back(c.managed[0].String());
  // Four applies come from three deliveries: .5, then .6, which is overtaken while being applied,
  // then .5 again to undo it, and at last .7.
  EXPECT_EQ(order, (std::vector<std::string>{"10.147.17.5/24", "10.147.17.6/24", "10.147.17.5/24",
                                             "10.147.17.7/24"}));
  // The newest one is what dials see.
  auto refused = Dial("10.147.18.1", 80);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "ZeroTier network does not carry 10.147.18.1");
}

TEST_F(ZeroTierNodeTest, NetworkFailuresBecomeTheDialErrorAndAreLoggedOnce) {
  LogLines lines;
  StartWaiting();
  auto* node = facility_->node();
  node->Deliver(Config({"10.147.17.5/24"}));
  ASSERT_TRUE(Eventually([&] { return facility_->link()->Applied().size() == 1; }));
  namespace z = platform::zerotier;
  z::Event denied;
  denied.kind = static_cast<int>(z::EventKind::kNetworkAccessDenied);
  denied.network = 0xa1b2c3d4e5f60708;
  const std::string line = "[ZeroTier](zt) network a1b2c3d4e5f60708 access denied";
  node->SetStatus(z::NetworkStatus::kAccessDenied);
  node->OnRefresh(denied);
  // The same event twice still logs one line, while both dials get the stored error. The limit of
  // 200 ms also separates this from waiting: a dial that waited would end with the deadline text,
  // as in the login part below.
  for (int i = 0; i < 2; ++i) {
    node->Emit(denied);
    auto r = Dial("10.147.17.1", 80, std::chrono::milliseconds(200));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "ZeroTier network access denied");
  }
  EXPECT_EQ(lines.Count(line), 1);
  // A configuration accepted again re-arms the line.
  z::Event ready = denied;
  ready.kind = static_cast<int>(z::EventKind::kNetworkConfigReady);
  node->Emit(ready);
  // The earlier Count has used up the first line, so the 1 expected next is a new line.
  node->Emit(denied);
  EXPECT_EQ(lines.Count(line), 1);

  // A login request: dials wait for their own deadline; the URL is logged once.
  z::Event login = denied;
  login.kind = static_cast<int>(z::EventKind::kNetworkAuthRequired);
  login.auth_info = "abc";
  node->SetStatus(z::NetworkStatus::kAuthRequired);
  node->OnRefresh(login);
  node->Emit(login);
  node->Emit(login);
  // Unlike a denial, a login request can still be satisfied, so the dial holds on and ends by its
  // own deadline.
  auto waited = Dial("10.147.17.1", 80, std::chrono::milliseconds(200));
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error().text(), "context deadline exceeded");
  EXPECT_EQ(lines.Count("[ZeroTier](zt) network a1b2c3d4e5f60708 authentication required; "
                        "complete login at https://login.test/abc"),
            1);
}

TEST_F(ZeroTierNodeTest, AConfiguredIdentityThatCollidedWaitsBeforeItRuns) {
  ZeroTierOption o = Minimal();
  o.IdentitySecret = "1122334455:0:" + kPublicKey + ":" + kPrivateKey;
  StartWaiting(o);
  namespace z = platform::zerotier;
  z::Event collision;
  collision.kind = static_cast<int>(z::EventKind::kNodeIdentityCollision);
  collision.node = 0x1122334455;
  facility_->node()->Emit(collision);
  // The waiting dial sees the failure at once.
  ASSERT_EQ(waiting_.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto first = *waiting_.get();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().text(),
            "configured ZeroTier identity 1122334455: ZeroTier identity collision");
  // A new dial during the delay fails with the time left to wait and does not start another node,
  // which the node count of 1 confirms.
  auto later = Dial("10.147.17.1", 80);
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(
      later.error().text(),
      "configured ZeroTier identity 1122334455 can retry in 30s: ZeroTier identity collision");
  EXPECT_EQ(facility_->nodes(), 1);
}

TEST_F(ZeroTierNodeTest, AGeneratedIdentityThatCollidedIsReplaced) {
  StartWaiting();
  const std::string dir = home_.File("zerotier/a1b2c3d4e5f60708-43b2fb063343/");
  namespace z = platform::zerotier;
  z::Event collision;
  collision.kind = static_cast<int>(z::EventKind::kNodeIdentityCollision);
  collision.node = 0x43b2fb0633;
  facility_->node()->Emit(collision);
  // Here the identity was generated by the adapter, so it can be replaced: a second node appears
  // within the ten seconds Eventually allows, without the 30s delay a configured identity gets.
  // The old secret is kept under another name.
  ASSERT_TRUE(Eventually([&] { return facility_->nodes() == 2; }));
  EXPECT_TRUE(fs::exists(dir + "identity.secret.saved_after_collision"));
  // The second node made a new identity, since the old one was moved away.
  EXPECT_TRUE(fs::exists(dir + "identity.secret"));
}

TEST_F(ZeroTierNodeTest, ControllerDnsServersBecomeNameServerTexts) {
  std::vector<std::string> seen;
  std::mutex mu;
  const dns::NameServerParser saved = dns::ParseNameServer;
  // The parser is a process-wide hook, replaced to capture the texts and to return no servers. It
  // holds references to seen and mu, which is why the adapter is closed before the saved parser is
  // put back.
  dns::ParseNameServer =
      [&](const std::vector<std::string>& texts) -> Result<std::vector<dns::NameServer>> {
    std::lock_guard lock(mu);
    seen = texts;
    return std::vector<dns::NameServer>{};
  };
  ZeroTierOption o = Minimal();
  o.RemoteDnsResolve = true;
  StartWaiting(o);
  auto c = Config({"10.147.17.5/24"});
  const auto ns = boost::asio::ip::make_address("10.0.0.53");
  // A missing port leaves the bare address, a given port is appended even if it is 53, and an IPv6
  // address with a port gets brackets.
  c.dns = {{ns, std::nullopt}, {ns, 5353}, {boost::asio::ip::make_address("fd00::53"), 53}};
  facility_->node()->Deliver(c);
  ASSERT_TRUE(Eventually([&] { return facility_->link()->Applied().size() == 1; }));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(seen, (std::vector<std::string>{"10.0.0.53", "10.0.0.53:5353", "[fd00::53]:53"}));
  }
  adapter_->Close();
  dns::ParseNameServer = saved;
}

// The far side of the network: a host whose stack relays each TCP connection to the echo server
// on loopback and answers each UDP datagram with itself.
class FarSide final : public netstack::StackHandler, public std::enable_shared_from_this<FarSide> {
 public:
  FarSide(asio::io_context& ioc, uint16_t echo_port)
      : strand_(asio::make_strand(ioc.get_executor())), echo_port_(echo_port) {}

  void Attach(zerotier_test::ScriptedNode* node) {
    netstack::StackOptions options;
    options.mtu = 2800;
    // shared_from_this needs an owning shared_ptr, so this cannot move into the constructor.
    // Handler and stack then hold each other until Close resets stack_.
    stack_ = *netstack::Stack::Create(strand_, options, shared_from_this());
    // Whatever thread the node sends on, its packets are posted to the strand, where this stack
    // runs. The posted handler owns the bytes, so the span stays valid for the write.
    node->peer = [stack = stack_, strand = strand_](std::vector<uint8_t> packet) {
      asio::post(strand, [stack, packet = std::move(packet)] {
        const std::span<const uint8_t> one(packet);
        stack->Write({&one, 1}, 0);
      });
    };
    asio::co_spawn(strand_, ReadLoop(node), asio::detached);
  }
  // The stack holds this handler: letting it go ends the cycle.
  void Close() {
    // Waits for the strand to do the work, so it must be called from outside the loop's thread.
    // Closing the stack also makes the pending Read fail, which ends ReadLoop and its reference to
    // this object.
    std::promise<void> closed;
    asio::post(strand_, [this, &closed] {
      stack_->Close();
      stack_.reset();
      closed.set_value();
    });
    closed.get_future().wait();
  }

  void NewConnection(common::net::conn::ConnPtr stream, netstack::Endpoint,
                     netstack::Endpoint) override {
    asio::co_spawn(strand_, Relay(std::move(stream)), asio::detached);
  }
  void NewPacket(std::vector<uint8_t> payload, netstack::Endpoint, netstack::Endpoint destination,
                 std::shared_ptr<netstack::UdpReply> reply) override {
    reply->Send(std::move(payload), destination);
  }
  std::shared_ptr<netstack::EchoForwarder> PrepareEcho(const boost::asio::ip::address&,
                                                       const boost::asio::ip::address&) override {
    return nullptr;
  }

 private:
  common::net::conn::Task<void> ReadLoop(zerotier_test::ScriptedNode* node) {
    auto keep = shared_from_this();
    std::vector<std::vector<uint8_t>> storage(8, std::vector<uint8_t>(2800));
    const std::vector<std::span<uint8_t>> buffers(storage.begin(), storage.end());
    std::vector<size_t> sizes(storage.size());
    for (;;) {
      auto n = co_await stack_->Read(buffers, sizes, 0);
      if (!n) co_return;
      for (size_t i = 0; i < *n; ++i) {
        platform::zerotier::Frame frame;
        frame.network = 0xa1b2c3d4e5f60708;
        frame.ether_type = zerotier_test::kIPv4;
        // The payload is copied because the next Read reuses the buffers. Receive then takes the
        // frame into the adapter's inbound queue, the same way as frames in the queue test.
        frame.payload.assign(storage[i].begin(), storage[i].begin() + sizes[i]);
        node->Receive(std::move(frame));
      }
    }
  }
  common::net::conn::Task<void> Relay(common::net::conn::ConnPtr stream) {
    auto keep = shared_from_this();
    auto dialed =
        co_await common::net::conn::DialTcp({boost::asio::ip::address_v4::loopback(), echo_port_});
    if (!dialed) {
      stream->Close();
      co_return;
    }
    std::shared_ptr<common::net::conn::Conn> upstream = *dialed;
    // Each direction has its own copy. When the client stops sending, CloseWrite passes that on to
    // the echo server while its remaining answer still flows back; the end of that second copy
    // closes the stream. The lambda itself goes to co_spawn, which keeps its captures alive.
    asio::co_spawn(
        strand_,
        [stream, upstream]() -> common::net::conn::Task<void> {
          co_await common::net::conn::Copy(*upstream, *stream);
          upstream->CloseWrite();
        },
        asio::detached);
    co_await common::net::conn::Copy(*stream, *upstream);
    stream->Close();
  }

  asio::strand<asio::io_context::executor_type> strand_;
  uint16_t echo_port_;
  std::shared_ptr<netstack::Stack> stack_;
};

// Sends the text and collects the same number of bytes. The parameters are taken by value because
// the connection and the span over the text are used across suspensions.
common::net::conn::Task<std::string> EchoThrough(constant::ConnPtr c, std::string text) {
  (*c).SetDeadline(common::net::conn::Clock::now() + std::chrono::seconds(10));
  const std::span<const uint8_t> out(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  auto written = co_await c->Write(out);
  if (written.err) co_return written.err.text();
  std::string back;
  std::vector<uint8_t> block(256);
  // A stream may deliver the answer in pieces, so reading goes on until the length matches. On an
  // error the part received so far is returned with the error after a bar, which shows both in a
  // failed comparison.
  while (back.size() < text.size()) {
    auto r = co_await c->Read(block);
    if (r.err) co_return back + "|" + r.err.text();
    back.append(block.begin(), block.begin() + r.n);
  }
  co_return back;
}

TEST_F(ZeroTierNodeTest, StreamsAndDatagramsCrossTheNetwork) {
  nerovik::testing::EchoServer echo;
  StartWaiting();
  auto far = std::make_shared<FarSide>(loop_.ioc, echo.Port());
  // The far side is attached before the configuration is delivered, as the pending first dial can
  // start sending once a stack exists.
  far->Attach(facility_->node());
  facility_->node()->Deliver(Config({"10.147.17.5/24"}));
  // Both as written and as an IPv4-mapped IPv6 address.
  for (const std::string ip : {"10.147.17.1", "::ffff:10.147.17.1"}) {
    SCOPED_TRACE(ip);
    auto c = Dial(ip, echo.Port());
    ASSERT_TRUE(c.ok()) << c.error().text();
    EXPECT_EQ(loop_.Await(EchoThrough(*c, "across the network")), "across the network");
    (*c)->Close();
  }

  auto pc = loop_.Await(
      adapter_->ListenPacketContext(context::Context::Background(), To("10.147.17.1", 9)));
  ASSERT_TRUE(pc.ok()) << pc.error().text();
  // Yields the error of one send; an empty error means the datagram was accepted, not that it
  // arrived.
  auto send = [&](const common::net::conn::Addr& to) {
    return loop_.Await([](constant::PacketConnPtr p, common::net::conn::Addr a) -> Task<Error> {
      static const uint8_t ping[] = {'p', 'i', 'n', 'g'};
      auto w = co_await p->WriteTo(ping, a);
      co_return w.err;
    }(*pc, to));
  };
  const auto far_host = boost::asio::ip::make_address("10.147.17.1");
  ASSERT_FALSE(send(common::net::conn::Addr::Udp(far_host, 9)));
  auto echoed = loop_.Await([](constant::PacketConnPtr p) -> Task<std::string> {
    p->SetReadDeadline(common::net::conn::Clock::now() + std::chrono::seconds(10));
    std::vector<uint8_t> block(64);
    auto r = co_await p->ReadFrom(block);
    if (r.err) co_return r.err.text();
    co_return std::string(block.begin(), block.begin() + r.n) + " from " + r.addr.String();
  }(*pc));
  EXPECT_EQ(echoed, "ping from 10.147.17.1:9");
  struct Case {
    std::string name;
    common::net::conn::Addr to;
    std::string error;
  };
  // The first is refused by WriteTo itself since it is not an IP address, the second by the link
  // when the destination is validated.
  const std::vector<Case> refused = {
      {"host-name", common::net::conn::Addr::Domain("udp", "far.test", 9),
       "invalid ZeroTier UDP destination far.test:9"},
      {"outside", common::net::conn::Addr::Udp(boost::asio::ip::make_address("192.0.2.1"), 9),
       "ZeroTier network does not carry 192.0.2.1"},
  };
  for (const Case& c : refused)
    EXPECT_EQ(send(c.to).text(), c.error) << c.name;
  // A new MTU makes a new stack: the socket of the old one no longer sends.
  facility_->node()->Deliver(Config({"10.147.17.5/24"}, 1400));
  ASSERT_TRUE(Eventually([&] { return facility_->link()->Applied().size() == 2; }));
  // The socket still holds the stack it was opened on, and the comparison with the current one
  // fails, although the destination itself is still carried by the network.
  EXPECT_EQ(send(common::net::conn::Addr::Udp(far_host, 9)).text(),
            "ZeroTier stack changed while packet connection was active");
  (*pc)->Close();
  adapter_->Close();
  far->Close();
}

TEST_F(ZeroTierNodeTest, AFullFrameQueueDropsAndReportsAtMostEveryTenSeconds) {
  LogLines lines;
  StartWaiting();
  auto* node = facility_->node();
  // Shared with the worker, which goes on handling the queued frames after the case.
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool busy = false, released = false;
  };
  auto gate = std::make_shared<Gate>();
  // Stops the worker inside the link, where it takes no more frames from the queue. The released
  // flag stays true once set, so the frames that follow pass without waiting.
  facility_->link()->beforeFrame = [gate] {
    std::unique_lock lock(gate->mu);
    gate->busy = true;
    gate->cv.notify_all();
    gate->cv.wait(lock, [&] { return gate->released; });
  };
  // Lets the worker go however the case ends, so that closing does not wait for it forever.
  struct Release {
    std::shared_ptr<Gate> gate;
    // Runs at the end of the test body, before TearDown closes the adapter, and also when an
    // ASSERT returns early.
    ~Release() {
      {
        std::lock_guard lock(gate->mu);
        gate->released = true;
      }
      gate->cv.notify_all();
    }
  } release{gate};
  auto frame = [] {
    platform::zerotier::Frame f;
    f.ether_type = zerotier_test::kIPv4;
    f.payload = {0x45};
    return f;
  };
  // The worker takes the first frame and stays busy with it.
  node->Receive(frame());
  {
    std::unique_lock lock(gate->mu);
    // The queue must be empty before it is filled, otherwise the first frame would still occupy a
    // place and one more would be dropped.
    ASSERT_TRUE(gate->cv.wait_for(lock, std::chrono::seconds(10), [&] { return gate->busy; }));
  }
  // kFrameQueue frames fill the queue and three are dropped. The first drop is logged at once as
  // 1; the other two fall within ten seconds of that report and stay in the counter, so no line
  // with 2 appears.
  for (size_t i = 0; i < ZeroTier::kFrameQueue + 3; ++i)
    node->Receive(frame());
  EXPECT_EQ(lines.Count("[ZeroTier](zt) dropped 1 inbound frames because the bridge queue is full"),
            1);
  EXPECT_EQ(lines.Count("[ZeroTier](zt) dropped 2 inbound frames because the bridge queue is full",
                        std::chrono::milliseconds(100)),
            0);
}

}  // namespace
}  // namespace tarsel::adapter::outbound
