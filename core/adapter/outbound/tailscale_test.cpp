// The Tailscale outbound: its keys, state directory and preference choices, the build without a
// node facility, and dials through a scripted stand-in node.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <functional>
#include <thread>

#include "adapter/outbound/auto_close.h"
#include "adapter/outbound/entry_for_test.h"
#include "adapter/outbound/tailscale.h"
#include "adapter/outbound/tailscale_node_for_test.h"
#include "constant/path.h"
#include "dns/overlay_client.h"
#include "support/echo_server.h"
#include "support/temp_dir.h"

namespace tarsel::adapter::outbound {
namespace {

namespace asio = boost::asio;
using boost::asio::ip::make_address;

// Compared whole for dials, packet sockets and DNS, so the three must fail with the very same
// words.
constexpr char kNoTailscaleNode[] = "tailscale outbound: no Tailscale node facility in this build";

// An engine home of its own for each case, so "state-dir" resolves below it.
class TailscaleHome : public ::testing::Test {
 protected:
  void SetUp() override {
    // The home directory is process-wide. It is put back in TearDown, or later cases would resolve
    // paths below a directory that is gone.
    previous_home_ = constant::GetPath().HomeDir();
    constant::SetHomeDir(home_.Path());
  }
  void TearDown() override {
    // The order matters: the proxies are dropped while the loop still runs, so work their closing
    // leaves on it can finish. Releasing the guard then lets run() return, and without that the
    // join would wait forever.
    listed_.clear();
    loop_guard_.reset();
    // The thread exists only if the case called Await.
    if (loop_.joinable()) loop_.join();
    constant::SetHomeDir(previous_home_);
  }

  // The adapter an entry builds, with the given keys after "name" and "type".
  Result<std::shared_ptr<Tailscale>> Build(const std::string& keys) {
    // The keys are raw JSON members without a leading comma: "udp":true gives
    // {"name":"ts","type":"tailscale","udp":true}.
    auto proxy = ParseEntryForTest(R"({"name":"ts","type":"tailscale")" +
                                   (keys.empty() ? "" : "," + keys) + "}");
    if (!proxy) return proxy.error();
    // The listed proxy closes its adapter once dropped: the case keeps it.
    listed_.push_back(*proxy);
    // The listed proxy holds its adapter inside an auto-closing wrapper, so two casts are needed
    // to reach the Tailscale object.
    auto closing = std::dynamic_pointer_cast<autoCloseProxyAdapter>((*proxy)->Adapter());
    EXPECT_TRUE(closing);
    if (!closing) return Error::New("not auto-closed");
    auto adapter = std::dynamic_pointer_cast<Tailscale>(closing->Adapter());
    EXPECT_TRUE(adapter);
    if (!adapter) return Error::New("not a Tailscale adapter");
    return adapter;
  }

  // Runs `task` on the loop thread (which keeps running the adapter's own tasks) to its end.
  template <class T>
  T Await(common::net::conn::Task<T> task) {
    // The first call starts the loop thread and later calls reuse it. The work guard keeps run()
    // from returning between two calls, when nothing may be pending.
    if (!loop_.joinable()) loop_ = std::thread([this] { ioc_.run(); });
    std::optional<T> out;
    auto run = [&]() -> common::net::conn::Task<void> { out.emplace(co_await std::move(task)); };
    // Blocks the calling thread until the task ends, which is why the lambda may refer to locals.
    // Calling this from the loop thread would block the very thread that has to run the task.
    asio::co_spawn(ioc_, run, asio::use_future).get();
    return std::move(*out);
  }

  static std::shared_ptr<constant::Metadata> To(const std::string& host, const char* ip,
                                                uint16_t port) {
    // A null ip leaves DstIP unset, so the destination is known by host name alone; an empty host
    // with an ip stands for an address literal.
    auto m = std::make_shared<constant::Metadata>();
    m->Host = host;
    if (ip) m->DstIP = make_address(ip);
    m->DstPort = port;
    return m;
  }

  nerovik::testing::TempDir home_{"nv-tailscale"};
  std::string previous_home_;
  std::vector<std::shared_ptr<Proxy>> listed_;
  asio::io_context ioc_;
  // Optional so that TearDown can release it before the io_context itself is destroyed.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> loop_guard_{
      asio::make_work_guard(ioc_)};
  // Must be joined before destruction, since destroying a joinable std::thread ends the process.
  std::thread loop_;
};

// A row with an error text expects Build to fail with exactly that text; the other rows expect an
// adapter and check its settings.
TEST_F(TailscaleHome, EntryKeysBecomeTheBaseAndTheNodeSettings) {
  struct Row {
    const char* name;
    std::string keys;
    std::string want_error;  // empty when the adapter is made
    std::string state_dir;   // below the home directory unless absolute
    std::string addr = "tailscale";
    bool udp = false;
  };
  const std::string outside = "/nv-tailscale-outside-home/state";
  // Relative paths are joined to the home directory and normalised before the check:
  // "../elsewhere" is reported as a sibling of the home directory, with no ".." left in it.
  const Row rows[] = {
      {"defaults", "", "", "tailscale"},
      {"relative state-dir", R"("state-dir":"nodes/office")", "", "nodes/office"},
      {"state-dir inside home", R"("state-dir":")" + home_.File("abs") + "\"", "", "abs"},
      {"state-dir outside home", R"("state-dir":")" + outside + "\"",
       "path is not subpath of home directory or SAFE_PATHS: " + outside + " \n allowed paths: [" +
           home_.Path() + "]",
       ""},
      {"state-dir climbing out", R"("state-dir":"../elsewhere")",
       "path is not subpath of home directory or SAFE_PATHS: " +
           std::filesystem::path(home_.Path()).parent_path().string() + "/elsewhere" +
           " \n allowed paths: [" + home_.Path() + "]",
       ""},
      {"control-url is the address", R"("control-url":"https://control.test")", "", "tailscale",
       "https://control.test"},
      {"udp", R"("udp":true)", "", "tailscale", "tailscale", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto made = Build(row.keys);
    if (!row.want_error.empty()) {
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error().text(), row.want_error);
      continue;
    }
    ASSERT_TRUE(made) << made.error().text();
    const Tailscale& ts = **made;
    // The expectation is written relative to home even for the row with an absolute key, since
    // home_.File("abs") is the same path on both sides.
    EXPECT_EQ(ts.NodeSettings().Dir, home_.File(row.state_dir));
    // The address is the control URL when one is given and the plain word "tailscale" otherwise.
    EXPECT_EQ(ts.Addr(), row.addr);
    EXPECT_EQ(ts.SupportUDP(), row.udp);
    EXPECT_EQ(constant::String(ts.Type()), "Tailscale");
    // Nothing runs at construction: not even the state directory is made.
    EXPECT_FALSE(std::filesystem::exists(ts.NodeSettings().Dir));
  }
}

// The settings are made with the adapter, so they can be read here although no facility is
// installed and no node exists.
TEST_F(TailscaleHome, NodeSettingsAndReportedInfoFollowTheEntry) {
  auto made = Build(
      R"("hostname":"edge","auth-key":"tskey-secret","control-url":"https://c.test",)"
      R"("ephemeral":true,"tfo":true,"mptcp":true,"dialer-proxy":"front","interface-name":"eth9")");
  ASSERT_TRUE(made) << made.error().text();
  const auto& s = (*made)->NodeSettings();
  EXPECT_EQ(s.Hostname, "edge");
  EXPECT_EQ(s.AuthKey, "tskey-secret");
  EXPECT_EQ(s.ControlURL, "https://c.test");
  EXPECT_TRUE(s.Ephemeral);
  // Only the presence of the hooks is checked; none of them is called here.
  EXPECT_TRUE(s.Dial && s.ListenPacket && s.LookupHook && s.UserLogf && s.Logf);
  EXPECT_TRUE(s.RootCAs);
  const constant::ProxyInfo info = (*made)->ProxyInfo();
  // "tfo" and "mptcp" are not the node's business.
  EXPECT_FALSE(info.TFO);
  EXPECT_FALSE(info.MPTCP);
  EXPECT_EQ(info.DialerProxy, "front");
  EXPECT_EQ(info.Interface, "eth9");
  EXPECT_TRUE((*made)->IsL3Protocol(constant::Metadata{}));
}

// Set once at program start: nodes report the engine beside their own version and keep their
// logs to themselves.
TEST(TailscaleFacility, ProcessWideSettingsAreMadeAtStart) {
  // An empty script is enough: the case needs the facility's version text, and no node is made.
  auto installed = StandInNode::Install({}, std::make_shared<StandInNodeLog>());
  ts::Hostinfo info;
  ts::ApplyHostinfoHooks(info);
  EXPECT_EQ(info.IPNVersion, "1.2.3-tarsel-1.10.0");
  EXPECT_EQ(ts::EnvSwitch("TS_NO_LOGS_NO_SUPPORT"), "true");
}

// Each row checks both functions on the same option, so that a preference left out of the start
// edit can be seen together with the reason for it.
TEST(TailscalePrefs, EntryKeysChooseTheStartEditAndTheExitNodeWait) {
  using ts::MaskedPrefs;
  struct Row {
    const char* name;
    TailscalePrefsOption option;
    bool needs_status;
    std::optional<MaskedPrefs> edit;
  };
  // nullopt means that the preference is not marked at all, which differs from marking it false.
  auto prefs = [](std::optional<bool> routes, std::optional<std::string> automatic,
                  std::optional<bool> lan) {
    MaskedPrefs p;
    p.RouteAll = routes;
    p.AutoExitNode = std::move(automatic);
    p.ExitNodeAllowLANAccess = lan;
    return p;
  };
  // For example, {true, "exit-box", true} needs the status, so its edit marks the routes only and
  // leaves allow-LAN out. With "auto:any" in place of the name nothing waits and all three are
  // marked.
  const Row rows[] = {
      {"nothing asked: no edit", {}, false, std::nullopt},
      {"accept-routes false is still sent",
       {false, "", std::nullopt},
       false,
       prefs(false, std::nullopt, std::nullopt)},
      {"auto:any is chosen at start",
       {std::nullopt, "auto:any", std::nullopt},
       false,
       prefs(std::nullopt, "any", std::nullopt)},
      {"auto:any takes allow-LAN along", {true, "auto:any", true}, false, prefs(true, "any", true)},
      {"a bare auto: names a node", {std::nullopt, "auto:", true}, true, std::nullopt},
      {"an IP waits, allow-LAN with it", {std::nullopt, "100.64.0.7", false}, true, std::nullopt},
      {"a name waits, routes go at start",
       {true, "exit-box", true},
       true,
       prefs(true, std::nullopt, std::nullopt)},
      {"allow-LAN without exit node",
       {std::nullopt, "", true},
       false,
       prefs(std::nullopt, std::nullopt, true)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(tailscaleExitNodeNeedsStatus(row.option), row.needs_status);
    auto edit = buildTailscaleMaskedPrefs(row.option);
    // Checked first, because the comparisons below read both optionals.
    ASSERT_EQ(edit.has_value(), row.edit.has_value());
    if (!edit) continue;
    EXPECT_EQ(edit->RouteAll, row.edit->RouteAll);
    EXPECT_EQ(edit->AutoExitNode, row.edit->AutoExitNode);
    EXPECT_EQ(edit->ExitNodeAllowLANAccess, row.edit->ExitNodeAllowLANAccess);
    // An exit node given by address is not part of the start edit; it is set later, once the node
    // runs.
    EXPECT_FALSE(edit->ExitNodeIP);
  }
}

// Without a node facility the entry is listed and every use fails at once with one text; the
// DNS the adapter offers under its name fails the same way.
TEST_F(TailscaleHome, WithoutANodeFacilityEveryUseFailsWithOneText) {
  auto made = Build("");
  ASSERT_TRUE(made) << made.error().text();
  auto adapter = *made;
  auto metadata = To("", "100.64.0.1", 80);
  const auto background = context::cancel::Context::Background();
  // The second round meets the stored result of the first start, and must give the same text.
  for (int i = 0; i < 2; ++i) {
    auto dialed = Await(adapter->DialContext(background, metadata));
    ASSERT_FALSE(dialed);
    EXPECT_EQ(dialed.error().text(), kNoTailscaleNode);
  }
  auto listened = Await(adapter->ListenPacketContext(background, metadata));
  ASSERT_FALSE(listened);
  EXPECT_EQ(listened.error().text(), kNoTailscaleNode);
  // The adapter is registered under the entry's name as soon as it is built, before any use.
  auto offered = dns::TailscaleRegistry().Lookup("ts");
  ASSERT_TRUE(offered);
  EXPECT_EQ(offered->Address(), "tailscale://ts");
  // The transport starts the node before it looks at the query type, so the start's error is what
  // comes back.
  auto answered = Await(offered->ExchangeContext(component::dns::message::Message::Query(
      7, "peer.ts.net.", component::dns::message::type::kA)));
  ASSERT_FALSE(answered);
  EXPECT_EQ(answered.error().text(), kNoTailscaleNode);
  // The failed start must not leave a state directory behind.
  EXPECT_FALSE(std::filesystem::exists(adapter->NodeSettings().Dir));
  // An Error tests true when it holds a failure, so this expects Close to succeed.
  EXPECT_FALSE(adapter->Close());
  EXPECT_FALSE(dns::TailscaleRegistry().Lookup("ts"));
}

TEST_F(TailscaleHome, CloseBeforeAnyUseKeepsTheNodeUnstarted) {
  auto log = std::make_shared<StandInNodeLog>();
  StandInNodeScript script;
  // With this state a start would succeed, so the failed dial below can only be due to the Close.
  script.states = {ts::State::Running};
  auto installed = StandInNode::Install(script, log);
  auto made = Build("");
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_FALSE((*made)->Close());
  EXPECT_FALSE(dns::TailscaleRegistry().Lookup("ts"));
  auto dialed =
      Await((*made)->DialContext(context::cancel::Context::Background(), To("", "100.64.0.1", 80)));
  ASSERT_FALSE(dialed);
  EXPECT_EQ(dialed.error().text(), "tailscale outbound closed");
  EXPECT_EQ(log->starts, 0);
  // A node that was not started is not closed either.
  EXPECT_EQ(log->closes, 0);
}

TEST_F(TailscaleHome, DnsQuestionsNeedOneQuestionAndAKnownType) {
  auto log = std::make_shared<StandInNodeLog>();
  StandInNodeScript script;
  script.states = {ts::State::Running};
  script.dns["peer.ts.net."] = make_address("100.64.0.9");
  auto installed = StandInNode::Install(script, log);
  auto made = Build("");
  ASSERT_TRUE(made) << made.error().text();
  auto offered = dns::TailscaleRegistry().Lookup("ts");
  ASSERT_TRUE(offered);
  namespace message = component::dns::message;
  struct Row {
    const char* name;
    message::Message query;
    std::string want_error;
  };
  message::Message empty;
  // The second question asks for another name and type, so sending it to the node would show up in
  // the log.
  message::Message two = message::Message::Query(41, "peer.ts.net.", message::type::kA);
  two.question.push_back({"other.ts.net.", message::type::kAAAA, message::rrclass::kINET});
  // The message without a question is refused before the node starts. The unknown type is refused
  // after the start but before the node's DNS is asked.
  const Row rows[] = {
      {"no question", empty, "should have one question at least"},
      {"type outside the table", message::Message::Query(3, "peer.ts.net.", 65000),
       "unsupported query type: 65000"},
      {"the first of two questions", two, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto answered = Await(offered->ExchangeContext(row.query));
    if (!row.want_error.empty()) {
      ASSERT_FALSE(answered);
      EXPECT_EQ(answered.error().text(), row.want_error);
      continue;
    }
    ASSERT_TRUE(answered) << answered.error().text();
    EXPECT_EQ(answered->header.id, 41);
    ASSERT_EQ(answered->answer.size(), 1u);
    EXPECT_EQ(std::get<message::A>(answered->answer[0].data).addr.to_string(), "100.64.0.9");
  }
  EXPECT_FALSE((*made)->Close());
  std::lock_guard lock(log->mu);
  // One entry for three queries: the refused ones did not reach the node, and neither did the
  // second question of the last one.
  EXPECT_EQ(log->dns_questions, (std::vector<std::string>{"peer.ts.net. A"}));
  EXPECT_EQ(log->closes, 1);
}

// A host name is resolved by the network's DNS through the node, the stream leaves from the
// node's address of the destination's family, and its bytes cross the node's IP stack and the
// far side's to reach a loopback echo.
TEST_F(TailscaleHome, DialsGoThroughTheNodeFromItsAddressOfTheFamily) {
  nerovik::testing::EchoServer echo;
  auto log = std::make_shared<StandInNodeLog>();
  StandInNodeScript script;
  script.states = {ts::State::Starting, ts::State::Running};
  script.ipv4 = make_address("100.64.0.2");
  script.ipv6 = make_address("fd7a:115c:a1e0::2");
  script.dns["echo.ts.net."] = make_address("100.64.0.9");
  // The far side relays each stream to this port whatever its destination, so the ports 7, 8 and 9
  // below only show up in the dial log.
  script.loopback_port = echo.Port();
  auto installed = StandInNode::Install(script, log);
  auto made = Build(R"("accept-routes":true)");
  ASSERT_TRUE(made) << made.error().text();
  auto adapter = *made;
  const auto background = context::cancel::Context::Background();
  struct Row {
    const char* name;
    std::shared_ptr<constant::Metadata> to;
    std::string dial;
  };
  const Row rows[] = {
      {"host name by the network's DNS", To("echo.ts.net", nullptr, 7),
       "100.64.0.2 -> 100.64.0.9:7"},
      {"IPv4 literal", To("", "100.64.0.5", 8), "100.64.0.2 -> 100.64.0.5:8"},
      {"IPv6 literal", To("", "fd7a:115c:a1e0::5", 9),
       "fd7a:115c:a1e0::2 -> [fd7a:115c:a1e0::5]:9"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto dialed = Await(adapter->DialContext(background, row.to));
    ASSERT_TRUE(dialed) << dialed.error().text();
    // The connection is passed as a parameter, so the coroutine holds its own reference until it
    // ends.
    auto echoed = Await([](constant::ConnPtr c) -> common::net::conn::Task<std::string> {
      const std::string hello = "through the overlay";
      auto wrote = co_await c->Write(
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(hello.data()), hello.size()));
      if (wrote.err) co_return "write failed";
      std::string got(hello.size(), '\0');
      size_t have = 0;
      // A stream may return the 19 bytes in pieces, so reading goes on until all have arrived.
      while (have < got.size()) {
        auto read = co_await c->Read(
            std::span<uint8_t>(reinterpret_cast<uint8_t*>(got.data()) + have, got.size() - have));
        // A read of zero bytes counts as a failure; without that the loop would not end on a
        // closed stream.
        if (read.err || read.n == 0) co_return "read failed";
        have += read.n;
      }
      c->Close();
      co_return got;
    }(*dialed));
    EXPECT_EQ(echoed, "through the overlay");
    // Taken after the awaits of this round and released at its end. Holding it during an Await
    // would deadlock, as the loop thread needs the same mutex to log the dial.
    std::lock_guard lock(log->mu);
    ASSERT_FALSE(log->dials.empty());
    // The log grows from row to row, so the last entry is the one of this row.
    EXPECT_EQ(log->dials.back(), row.dial);
  }
  // A host name is resolved by the network's DNS even when an IP came with it.
  auto by_name = To("echo.ts.net", "192.0.2.1", 53);
  auto listened = Await(adapter->ListenPacketContext(background, by_name));
  ASSERT_TRUE(listened) << listened.error().text();
  (*listened)->Close();
  // The caller's metadata is updated in place: the address that came with the name is replaced by
  // the one the node's DNS gave.
  EXPECT_EQ(by_name->DstIP->to_string(), "100.64.0.9");
  auto listened6 = Await(adapter->ListenPacketContext(background, To("", "fd7a:115c:a1e0::5", 53)));
  ASSERT_TRUE(listened6) << listened6.error().text();
  (*listened6)->Close();
  auto unknown = To("nowhere.ts.net", nullptr, 53);
  auto unresolved = Await(adapter->ResolveUDP(background, unknown));
  ASSERT_TRUE(unresolved);
  // rfind with position 0 tests for a prefix; the words after it are left open.
  EXPECT_EQ(unresolved.text().rfind("can't resolve ip: ", 0), 0u) << unresolved.text();
  std::lock_guard lock(log->mu);
  // The socket is bound to the node's address of the destination's family, with port 0 to leave
  // the choice of port open.
  EXPECT_EQ(log->listens,
            (std::vector<std::string>{"udp 100.64.0.2:0", "udp [fd7a:115c:a1e0::2]:0"}));
  // All the dials, sockets and lookups above shared a single start and a single start edit.
  EXPECT_EQ(log->starts, 1);
  ASSERT_EQ(log->edits.size(), 1u);
  EXPECT_EQ(log->edits[0].RouteAll, true);
  // The state directory is made on first use, for the owner only.
  struct stat st {};
  ASSERT_EQ(stat(adapter->NodeSettings().Dir.c_str(), &st), 0);
  // The mask keeps the permission bits only: 0700 gives the owner full access and others none.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// What a start ends with is kept for the adapter's life; an exit node given by IP or name is set
// once the node first runs, and a failure there leaves dials working.
TEST_F(TailscaleHome, StartOutcomesAndTheExitNodeAtTheFirstRunningState) {
  ts::PeerStatus exit_box;
  exit_box.HostName = "exit-box";
  exit_box.TailscaleIPs = {make_address("100.64.0.40")};
  exit_box.ExitNodeOption = true;
  struct Row {
    const char* name;
    std::string keys;
    Error start_error;
    Error edit_error;
    std::vector<ts::State> states;
    std::string want_error;  // of both dials; empty when they succeed
    // The exit-node edit expected once the node runs: its IP and allow-LAN.
    std::optional<std::string> exit_ip;
    std::optional<bool> allow_lan;
    // The exact number of edits logged by the end, refused ones included.
    size_t edits;
  };
  // In the row by name, NeedsLogin already lets the dials through. Running then makes the watcher
  // look up "exit-box" in the status and send one edit with 100.64.0.40. In the row of the refused
  // start edit, that edit is still logged, hence the 1.
  const Row rows[] = {
      {"node start fails",
       "",
       Error::New("node start refused"),
       {},
       {ts::State::Running},
       "node start refused",
       std::nullopt,
       std::nullopt,
       0},
      {"start edit fails",
       R"("accept-routes":false)",
       {},
       Error::New("prefs refused"),
       {ts::State::Running},
       "prefs refused",
       std::nullopt,
       std::nullopt,
       1},
      {"needs login still initialises",
       "",
       {},
       {},
       {ts::State::NeedsLogin},
       "",
       std::nullopt,
       std::nullopt,
       0},
      {"exit node by IP with allow-LAN",
       R"("exit-node":"100.64.0.7","exit-node-allow-lan-access":true)",
       {},
       {},
       {ts::State::Starting, ts::State::Running},
       "",
       "100.64.0.7",
       true,
       1},
      {"exit node by name",
       R"("exit-node":"exit-box")",
       {},
       {},
       {ts::State::NeedsLogin, ts::State::Running},
       "",
       "100.64.0.40",
       std::nullopt,
       1},
      {"unknown exit node is only logged",
       R"("exit-node":"nowhere")",
       {},
       {},
       {ts::State::Running},
       "",
       std::nullopt,
       std::nullopt,
       0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    nerovik::testing::EchoServer echo;
    auto log = std::make_shared<StandInNodeLog>();
    StandInNodeScript script;
    script.start_error = row.start_error;
    script.edit_error = row.edit_error;
    script.states = row.states;
    script.ipv4 = make_address("100.64.0.2");
    script.status.Peers = {exit_box};
    script.loopback_port = echo.Port();
    // Lives for one round, so each row's facility is removed before the next row installs its own.
    auto installed = StandInNode::Install(script, log);
    auto made = Build(row.keys);
    ASSERT_TRUE(made) << made.error().text();
    // The second dial checks that the outcome is kept: it must end like the first, while the log
    // still shows one start.
    for (int i = 0; i < 2; ++i) {
      auto dialed = Await(
          (*made)->DialContext(context::cancel::Context::Background(), To("", "100.64.0.5", 8)));
      if (row.want_error.empty()) {
        ASSERT_TRUE(dialed) << dialed.error().text();
        (*dialed)->Close();
      } else {
        ASSERT_FALSE(dialed);
        EXPECT_EQ(dialed.error().text(), row.want_error);
      }
    }
    // The exit node is set by the watcher after the first dial went through.
    for (int waited = 0; waited < 200; ++waited) {
      {
        std::lock_guard lock(log->mu);
        // Rows that expect no edit leave at once, as any size is at least 0. The others wait up to
        // two seconds, 200 rounds of 10 ms, with the mutex free during each sleep.
        if (log->edits.size() >= row.edits) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE((*made)->Close());
    std::lock_guard lock(log->mu);
    EXPECT_EQ(log->starts, 1);
    // A node whose start failed is not closed. One that started but refused the edit is, since it
    // was running.
    EXPECT_EQ(log->closes, row.start_error ? 0 : 1);
    // An exact match, so an edit too many fails the case just as a missing one does.
    ASSERT_EQ(log->edits.size(), row.edits);
    if (row.exit_ip) {
      ASSERT_TRUE(log->edits.back().ExitNodeIP);
      EXPECT_EQ(log->edits.back().ExitNodeIP->to_string(), *row.exit_ip);
      // For a row without the allow-LAN key this expects the preference to be unmarked, not false.
      EXPECT_EQ(log->edits.back().ExitNodeAllowLANAccess, row.allow_lan);
      // Routes belong to the start edit and must not be repeated in the exit-node edit.
      EXPECT_FALSE(log->edits.back().RouteAll);
    }
  }
}

// Until the node reports a real state a dial waits, and a caller whose context ends stops
// waiting; Close ends the wait of everyone else.
TEST_F(TailscaleHome, DialsWaitForTheFirstRealStateWithinTheirContext) {
  auto log = std::make_shared<StandInNodeLog>();
  StandInNodeScript script;
  // NoState is not a real state, so the node starts but the wait for it does not end.
  script.states = {ts::State::NoState};
  auto installed = StandInNode::Install(script, log);
  auto made = Build("");
  ASSERT_TRUE(made) << made.error().text();
  // The deadline is tied to the loop's executor, and the loop is run by the thread that Await
  // starts.
  auto [ctx, cancel] = context::cancel::Context::WithDeadline(
      context::cancel::Context::Background(), ioc_.get_executor(),
      common::net::conn::Clock::now() + std::chrono::milliseconds(200));
  auto dialed = Await((*made)->DialContext(ctx, To("", "100.64.0.5", 8)));
  cancel();
  ASSERT_FALSE(dialed);
  EXPECT_EQ(dialed.error().text(), "context deadline exceeded");
  // The second dial has no deadline, so only this Close can end it. The pause gives the dial time
  // to be waiting by then.
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    (*made)->Close();
  });
  auto after_close =
      Await((*made)->DialContext(context::cancel::Context::Background(), To("", "100.64.0.5", 8)));
  // Joined before the assertions: a failed one returns from the case, and leaving with a joinable
  // thread would end the process.
  closer.join();
  ASSERT_FALSE(after_close);
  // The start had already succeeded, so the wait ends with the cancellation's text and not with
  // "tailscale outbound closed".
  EXPECT_EQ(after_close.error().text(), "context canceled");
  std::lock_guard lock(log->mu);
  EXPECT_EQ(log->closes, 1);
}

// A Close while the node is starting: the start closes the node itself once it is up, the dial
// fails with the closed text, and no later Close closes it again.
TEST_F(TailscaleHome, CloseDuringTheStartClosesTheNodeOnce) {
  auto log = std::make_shared<StandInNodeLog>();
  StandInNodeScript script;
  script.states = {ts::State::Running};
  // Room for one value lets the signal be stored if it is sent before Start begins to receive.
  // That can happen, because the start is counted before it waits.
  script.start_gate = std::make_shared<StandInNodeScript::Gate>(ioc_.get_executor(), 1);
  auto installed = StandInNode::Install(script, log);
  auto made = Build("");
  ASSERT_TRUE(made) << made.error().text();
  auto adapter = *made;
  // Await blocks until the dial ends, and the dial cannot end before the gate opens, so it runs on
  // a thread of its own.
  std::thread first_dial([&] {
    auto dialed = Await(
        adapter->DialContext(context::cancel::Context::Background(), To("", "100.64.0.5", 8)));
    ASSERT_FALSE(dialed);
    EXPECT_EQ(dialed.error().text(), "tailscale outbound closed");
  });
  // Waits up to two seconds for the start to be under way; a Close before that would test an
  // adapter whose node is not starting yet.
  for (int waited = 0; waited < 200; ++waited) {
    {
      std::lock_guard lock(log->mu);
      if (log->starts == 1) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(adapter->Close());
  // The node's copy of the script points to this same gate. Without the send the start would not
  // go on and the join below would hang.
  script.start_gate->try_send(boost::system::error_code{}, true);
  first_dial.join();
  // By now the start has closed the node itself, so this call must succeed without adding to the
  // count.
  EXPECT_FALSE(adapter->Close());
  std::lock_guard lock(log->mu);
  EXPECT_EQ(log->starts, 1);
  EXPECT_EQ(log->closes, 1);
}

}  // namespace
}  // namespace tarsel::adapter::outbound
