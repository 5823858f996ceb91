// The EasyTier outbound: its entry checks, the missing-client path of this build, and, with a
// scripted stand-in client, the start, names, DNS answers and identity file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>

#include "adapter/outbound/easytier.h"
#include "adapter/outbound/easytier_dns_transport.h"
#include "adapter/outbound/easytier_node_for_test.h"
#include "adapter/outbound/entry_for_test.h"
#include "common/cancel/context.h"
#include "common/net/conn/run_for_test.h"
#include "constant/path.h"
#include "dns/overlay_client.h"
#include "tests/support/echo_server.h"
#include "tests/support/temp_dir.h"

namespace tarsel::adapter::outbound {
namespace {

namespace asio = boost::asio;
namespace msg = component::dns::message;
namespace nt = nerovik::testing;
using common::cancel::Context;
using common::net::conn::RunTask;

unsigned Mode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

class EasyTierAdapter : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new nt::TempDir("nv-easytier-home");
    constant::SetHomeDir(home_->Path());
  }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
  }

  // A valid entry whose state directory is this test's own.
  EasyTierOption Option(const std::string& name) {
    EasyTierOption o;
    o.Name = name;
    o.NetworkName = "office";
    o.Peers = {"tcp://10.0.0.2:11010"};
    o.TLDDNSZone = "Corp.";
    o.UDP = true;
    return o;
  }

  std::shared_ptr<EasyTier> Make(EasyTierOption o) {
    auto adapter = NewEasyTier(std::move(o));
    EXPECT_TRUE(adapter) << adapter.error().text();
    return adapter ? *adapter : nullptr;
  }

  Result<constant::ConnPtr> Dial(EasyTier& adapter, const std::string& host, uint16_t port,
                                 context::ContextPtr ctx = Context::Background()) {
    auto metadata = std::make_shared<constant::Metadata>();
    boost::system::error_code ec;
    const auto literal = asio::ip::make_address(host, ec);
    if (ec)
      metadata->Host = host;
    else
      metadata->DstIP = literal;
    metadata->DstPort = port;
    return RunTask(ioc_, adapter.DialContext(std::move(ctx), metadata));
  }

  // A question through the DNS client that the "dns" section would name.
  Result<msg::Message> Ask(const std::string& adapter_name, const std::string& name,
                           uint16_t qtype) {
    auto client = dns::newEasyTierDNSClient(adapter_name);
    msg::Message query = msg::Message::Query(7, name, qtype);
    query.header.checking_disabled = true;
    return RunTask(ioc_, client->ExchangeContext(query));
  }

  static std::string ErrorText(const Error& err) { return err ? err.text() : ""; }

  static nt::TempDir* home_;
  asio::io_context ioc_;
};

nt::TempDir* EasyTierAdapter::home_ = nullptr;

TEST_F(EasyTierAdapter, EntryChecks) {
  struct Case {
    const char* what;
    const char* json;
    const char* error;  // "" for an entry that builds
  };
  const Case cases[] = {
      {"minimal", R"({"name":"e","type":"easytier","network-name":"n","peers":["tcp://h:1"]})", ""},
      {"no network name", R"({"name":"e","type":"easytier","peers":["tcp://h:1"]})",
       "easytier: network-name is required"},
      {"nothing to reach", R"({"name":"e","type":"easytier","network-name":"n"})",
       "easytier: peers is required when listeners are empty; implicit public.easytier.cn is "
       "disabled"},
      {"no-listener false alone", R"({"name":"e","type":"easytier","network-name":"n",
        "no-listener":false})",
       ""},
      {"bad peer", R"({"name":"e","type":"easytier","network-name":"n","peers":["tcp://h/%zz"]})",
       "easytier: peers[0]: invalid uri: parse \"tcp://h/%zz\": invalid URL escape \"%zz\""},
      {"public key alone", R"({"name":"e","type":"easytier","network-name":"n",
        "peers":["tcp://h:1"],"local-public-key":"p"})",
       "easytier: local-public-key requires local-private-key"},
      {"secure mode off with keys", R"({"name":"e","type":"easytier","network-name":"n",
        "peers":["tcp://h:1"],"secure-mode":false,"local-private-key":"k"})",
       "easytier: local keys and peer-public-key require secure-mode"},
      {"state directory outside", R"({"name":"e","type":"easytier","network-name":"n",
        "peers":["tcp://h:1"],"state-dir":"/nv-outside-home/et"})",
       "path is not subpath of home directory or SAFE_PATHS: /nv-outside-home/et \n allowed "
       "paths: "},
      {"state directory climbing out", R"({"name":"e","type":"easytier","network-name":"n",
        "peers":["tcp://h:1"],"state-dir":"../../nv-outside"})",
       "path is not subpath of home directory or SAFE_PATHS: "},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    auto proxy = ParseEntryForTest(tc.json);
    if (!*tc.error) {
      EXPECT_TRUE(proxy) << proxy.error().text();
      if (proxy) (*proxy)->Close();
    } else {
      ASSERT_FALSE(proxy);
      EXPECT_TRUE(proxy.error().text().starts_with(tc.error)) << proxy.error().text();
    }
  }
}

TEST_F(EasyTierAdapter, WhatItReportsAndRendersWithoutStarting) {
  EasyTierOption o = Option("office");
  o.Basic.TFO = true;
  o.Basic.MPTCP = true;
  o.Basic.DialerProxy = "upstream";
  o.AcceptDNS = false;
  auto adapter = Make(o);
  ASSERT_TRUE(adapter);
  EXPECT_EQ(adapter->Name(), "office");
  EXPECT_EQ(adapter->Addr(), "office");
  EXPECT_EQ(constant::String(adapter->Type()), "EasyTier");
  EXPECT_TRUE(adapter->SupportUDP());
  EXPECT_TRUE(adapter->IsL3Protocol(constant::Metadata{}));
  const constant::ProxyInfo info = adapter->ProxyInfo();
  EXPECT_FALSE(info.TFO);
  EXPECT_FALSE(info.MPTCP);
  EXPECT_FALSE(info.XUDP);
  EXPECT_EQ(info.DialerProxy, "upstream");
  EXPECT_EQ(adapter->zone(), "corp");
  EXPECT_EQ(adapter->stateDir(), home_->Path() + "/easytier/office");
  EXPECT_FALSE(std::filesystem::exists(adapter->stateDir()));
  const std::string& toml = adapter->configTOML();
  EXPECT_TRUE(toml.starts_with("instance_name = \"office\"\n")) << toml;
  EXPECT_NE(toml.find("accept_dns = false\n"), std::string::npos) << toml;
  EXPECT_EQ(toml.find("enable_encryption"), std::string::npos) << toml;
  EXPECT_NE(toml.find("[flags]\nno_tun = true\nbind_device = false\n"), std::string::npos);
  EXPECT_TRUE(toml.ends_with("tld_dns_zone = \"Corp.\"\n")) << toml;

  o.InstanceName = "node-7";
  o.StateDir = "nodes/seven";
  auto named = Make(o);
  ASSERT_TRUE(named);
  EXPECT_TRUE(named->configTOML().starts_with("instance_name = \"node-7\"\n"));
  EXPECT_EQ(named->stateDir(), home_->Path() + "/nodes/seven");
  o.Basic.DialerProxy.clear();
  o.NetworkName.clear();
  EXPECT_EQ(ErrorText(NewEasyTier(o).error()), "easytier: network-name is required");
}

// Every key of the entry reaches the node's document (or the adapter) under its own name.
TEST_F(EasyTierAdapter, EveryKeyReachesTheNode) {
  auto entry = common::structure::FromJSON(R"({
    "name": "keys", "network-name": "net", "network-secret": "sec", "hostname": "h",
    "ipv4": "10.144.0.7", "dhcp": true, "peers": ["tcp://p:1?peer-public-key=pk"],
    "listeners": ["tcp://0.0.0.0:2"], "no-listener": false, "mapped-listeners": ["tcp://m:3"],
    "exit-nodes": ["10.144.0.1"], "proxy-networks": ["192.168.0.0/24"], "instance-name": "inst",
    "state-dir": "keys-state", "udp": true, "accept-dns": true, "enable-exit-node": false,
    "enable-encryption": true, "encryption-algorithm": "chacha20", "private-mode": true,
    "latency-first": false, "disable-p2p": true, "enable-kcp-proxy": false,
    "disable-kcp-input": true, "enable-quic-proxy": false, "disable-quic-input": true,
    "mtu": 1300, "tld-dns-zone": "lan", "secure-mode": true, "local-private-key": "lk",
    "local-public-key": "lp"})");
  ASSERT_TRUE(entry);
  EasyTierOption o;
  ASSERT_FALSE(ProxyDecoder().Decode(*entry, &o));
  auto adapter = Make(o);
  ASSERT_TRUE(adapter);
  EXPECT_TRUE(adapter->SupportUDP());
  EXPECT_EQ(adapter->stateDir(), home_->Path() + "/keys-state");
  EXPECT_EQ(adapter->zone(), "lan");
  EXPECT_EQ(adapter->configTOML(),
            "instance_name = \"inst\"\nhostname = \"h\"\nipv4 = \"10.144.0.7\"\ndhcp = true\n"
            "listeners = [\"tcp://0.0.0.0:2\"]\nmapped_listeners = [\"tcp://m:3\"]\n"
            "exit_nodes = [\"10.144.0.1\"]\n\n[network_identity]\nnetwork_name = \"net\"\n"
            "network_secret = \"sec\"\n\n[secure_mode]\nenabled = true\n"
            "local_private_key = \"lk\"\nlocal_public_key = \"lp\"\n\n[[peer]]\n"
            "uri = \"tcp://p:1\"\npeer_public_key = \"pk\"\n\n[[proxy_network]]\n"
            "cidr = \"192.168.0.0/24\"\n\n[flags]\nno_tun = true\nbind_device = false\n"
            "accept_dns = true\nenable_exit_node = false\nenable_encryption = true\n"
            "encryption_algorithm = \"chacha20\"\nprivate_mode = true\nlatency_first = false\n"
            "disable_p2p = true\nenable_kcp_proxy = false\ndisable_kcp_input = true\n"
            "enable_quic_proxy = false\ndisable_quic_input = true\nmtu = 1300\n"
            "tld_dns_zone = \"lan\"\n");
  adapter->Close();
}

// This build has no EasyTier client: every use fails at once with the same text, the proxy
// still builds, and closing it is clean.
TEST_F(EasyTierAdapter, WithoutAClientEveryUseFailsClearly) {
  const std::string no_facility = "easytier outbound: no EasyTier node facility in this build";
  auto adapter = Make(Option("bare"));
  ASSERT_TRUE(adapter);
  for (int i = 0; i < 2; ++i) {
    auto dialed = Dial(*adapter, "10.144.0.2", 80);
    ASSERT_FALSE(dialed);
    EXPECT_EQ(dialed.error().text(), no_facility);
  }
  auto metadata = std::make_shared<constant::Metadata>();
  metadata->DstIP = asio::ip::make_address("10.144.0.2");
  auto listened = RunTask(ioc_, adapter->ListenPacketContext(Context::Background(), metadata));
  ASSERT_FALSE(listened);
  EXPECT_EQ(listened.error().text(), no_facility);
  auto asked = Ask("bare", "web.corp.", msg::type::kA);
  ASSERT_FALSE(asked);
  EXPECT_EQ(asked.error().text(), no_facility);
  EXPECT_EQ(Mode(adapter->stateDir()), 0700u);
  EXPECT_FALSE(std::filesystem::exists(adapter->stateDir() + "/instance_id"));
  EXPECT_FALSE(adapter->Close());
}

TEST_F(EasyTierAdapter, CloseBeforeUseKeepsItClosed) {
  EasyTierStandInFacility facility;
  auto adapter = Make(Option("closed-early"));
  ASSERT_TRUE(adapter);
  EXPECT_FALSE(adapter->Close());
  auto dialed = Dial(*adapter, "10.144.0.2", 80);
  ASSERT_FALSE(dialed);
  EXPECT_EQ(dialed.error().text(), "easytier outbound closed");
  EXPECT_EQ(facility.overlay->hosts_made.load(), 0);
  auto asked = Ask("closed-early", "web.corp.", msg::type::kA);
  ASSERT_FALSE(asked);
  EXPECT_EQ(asked.error().text(), "proxy \"closed-early\" does not provide EasyTier DNS");
}

TEST_F(EasyTierAdapter, DialsOverlayNamesThroughTheNode) {
  nt::EchoServer echo;
  EasyTierStandInFacility facility;
  facility.overlay->self = platform::easytier::NodeInfo{"self", "10.144.0.1/24"};
  facility.overlay->routes = {{"nameless", std::nullopt}, {"web", 0x0a900002}};
  auto adapter = Make(Option("dialer"));
  ASSERT_TRUE(adapter);
  struct Case {
    const char* host;
    const char* dialed;  // what the node was asked for; "" when the dial fails first
    const char* error;
  };
  const std::string port = std::to_string(echo.Port());
  const Case cases[] = {
      {"web.corp", "10.144.0.2", ""},
      {"WEB.Corp.", "10.144.0.2", ""},
      {"web", "10.144.0.2", ""},
      {"self", "10.144.0.1", ""},
      {"10.144.0.9", "10.144.0.9", ""},
      {"::ffff:10.144.0.3", "10.144.0.3", ""},
      {"nope.corp", "", "easytier: overlay hostname \"nope.corp\" was not found"},
      {"nameless.corp", "", "easytier: overlay hostname \"nameless.corp\" was not found"},
      {"fd00::1", "", "easytier: overlay dial supports IPv4 only"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.host);
    facility.overlay->dialed.clear();
    auto dialed = Dial(*adapter, tc.host, echo.Port());
    if (*tc.error) {
      ASSERT_FALSE(dialed);
      EXPECT_EQ(dialed.error().text(), tc.error);
      EXPECT_TRUE(facility.overlay->dialed.empty());
      continue;
    }
    ASSERT_TRUE(dialed) << dialed.error().text();
    EXPECT_EQ(facility.overlay->dialed,
              std::vector<std::string>{"tcp4 " + std::string(tc.dialed) + ":" + port});
    // The bytes reach the echo behind the node and come back.
    const std::string text = "through the overlay";
    auto round_trip = [&]() -> common::net::conn::Task<std::string> {
      auto& c = **dialed;
      auto written =
          co_await c.Write(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
      EXPECT_FALSE(written.err);
      std::string got(text.size(), '\0');
      size_t have = 0;
      while (have < got.size()) {
        auto read = co_await c.Read(
            std::span(reinterpret_cast<uint8_t*>(got.data()) + have, got.size() - have));
        if (read.err) break;
        have += read.n;
      }
      c.Close();
      co_return got.substr(0, have);
    };
    EXPECT_EQ(RunTask(ioc_, round_trip()), text);
  }
  EXPECT_EQ(facility.overlay->starts.load(), 1);
  EXPECT_EQ(facility.overlay->instance_name, "dialer");
  EXPECT_EQ(facility.overlay->config_toml, adapter->configTOML());

  auto metadata = std::make_shared<constant::Metadata>();
  metadata->Host = "web.corp";
  auto listened = RunTask(ioc_, adapter->ListenPacketContext(Context::Background(), metadata));
  ASSERT_TRUE(listened) << listened.error().text();
  EXPECT_EQ(constant::IPText(metadata->DstIP), "10.144.0.2");
  (*listened)->Close();
  metadata->Host = "nope.corp";
  EXPECT_EQ(ErrorText(RunTask(ioc_, adapter->ResolveUDP(Context::Background(), metadata))),
            "can't resolve ip: easytier: overlay hostname \"nope.corp\" was not found");
  metadata->Host.clear();
  metadata->DstIP = asio::ip::make_address("fd00::1");
  EXPECT_EQ(ErrorText(RunTask(ioc_, adapter->ResolveUDP(Context::Background(), metadata))),
            "easytier: overlay dial supports IPv4 only");

  EXPECT_FALSE(adapter->Close());
  EXPECT_EQ(facility.overlay->instance_closes.load(), 1);
  EXPECT_EQ(facility.overlay->host_closes.load(), 1);
  auto after = Dial(*adapter, "10.144.0.2", echo.Port());
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().text(), "easytier instance is not ready");
}

TEST_F(EasyTierAdapter, AnswersOverlayQuestions) {
  EasyTierStandInFacility facility;
  facility.overlay->self = platform::easytier::NodeInfo{"self", "10.144.0.1"};
  facility.overlay->routes = {{"web", 0x0a900002}};
  auto adapter = Make(Option("resolver"));
  ASSERT_TRUE(adapter);
  struct Case {
    const char* name;
    uint16_t qtype;
    uint16_t rcode;
    const char* answer;  // the one record's text; "" for none
  };
  const Case cases[] = {
      {"web.corp.", msg::type::kA, msg::rcode::kSuccess, "web.corp.\t60\tIN\tA\t10.144.0.2"},
      {"Self.", msg::type::kA, msg::rcode::kSuccess, "Self.\t60\tIN\tA\t10.144.0.1"},
      {"web.corp.", msg::type::kAAAA, msg::rcode::kSuccess, ""},
      {"web.corp.", msg::type::kTXT, msg::rcode::kSuccess, ""},
      {"nope.corp.", msg::type::kA, msg::rcode::kNameError, ""},
      {"2.0.144.10.in-addr.arpa.", msg::type::kPTR, msg::rcode::kSuccess,
       "2.0.144.10.in-addr.arpa.\t60\tIN\tPTR\tweb.corp."},
      {"9.0.144.10.in-addr.arpa.", msg::type::kPTR, msg::rcode::kNameError, ""},
      {"web.corp.", msg::type::kPTR, msg::rcode::kNameError, ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(std::string(tc.name) + " " + msg::TypeToString(tc.qtype));
    auto reply = Ask("resolver", tc.name, tc.qtype);
    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(reply->header.id, 7);
    EXPECT_TRUE(reply->header.response);
    EXPECT_TRUE(reply->header.authoritative);
    EXPECT_TRUE(reply->header.recursion_available);
    EXPECT_TRUE(reply->header.recursion_desired);
    EXPECT_TRUE(reply->header.checking_disabled);
    EXPECT_EQ(reply->header.rcode, tc.rcode);
    ASSERT_EQ(reply->question.size(), 1u);
    EXPECT_EQ(reply->question[0].name, tc.name);
    if (*tc.answer) {
      ASSERT_EQ(reply->answer.size(), 1u);
      EXPECT_EQ(reply->answer[0].String(), tc.answer);
    } else {
      EXPECT_TRUE(reply->answer.empty());
    }
  }
  msg::Message empty;
  auto refused = RunTask(ioc_, dns::newEasyTierDNSClient("resolver")->ExchangeContext(empty));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "should have one question at least");

  // Without a route table the node's own entry still answers; with neither, the error does.
  facility.overlay->routes_error = Error::New("routes unavailable");
  auto own = Ask("resolver", "self.corp.", msg::type::kA);
  ASSERT_TRUE(own) << own.error().text();
  EXPECT_EQ(own->answer.size(), 1u);
  facility.overlay->self.reset();
  auto none = Ask("resolver", "self.corp.", msg::type::kA);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "routes unavailable");
  adapter->Close();
}

TEST_F(EasyTierAdapter, KeepsTheNodeIdentity) {
  EasyTierStandInFacility facility;
  EasyTierOption o = Option("identity");
  {
    auto first = Make(o);
    ASSERT_TRUE(first);
    (void)Dial(*first, "10.144.0.2", 9);  // whether anything listens does not matter here
    EXPECT_EQ(facility.overlay->given_id, "");
    const std::string file = first->stateDir() + "/instance_id";
    std::ifstream in(file);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "picked-id\n");
    EXPECT_EQ(Mode(file), 0600u);
    EXPECT_EQ(Mode(first->stateDir()), 0700u);
    first->Close();
    std::ofstream(file) << "  stored-id \n\n";
  }
  auto second = Make(o);
  ASSERT_TRUE(second);
  (void)Dial(*second, "10.144.0.2", 9);
  EXPECT_EQ(facility.overlay->given_id, "stored-id");
  second->Close();
}

TEST_F(EasyTierAdapter, AFailedStartIsKept) {
  EasyTierStandInFacility facility;
  facility.overlay->create_error = Error::New("bad configuration");
  auto adapter = Make(Option("failing"));
  ASSERT_TRUE(adapter);
  for (int i = 0; i < 2; ++i) {
    auto dialed = Dial(*adapter, "10.144.0.2", 80);
    ASSERT_FALSE(dialed);
    EXPECT_EQ(dialed.error().text(), "bad configuration");
  }
  EXPECT_EQ(facility.overlay->instances_made.load(), 1);
  // The partial node (its host) was shut down.
  EXPECT_EQ(facility.overlay->host_closes.load(), 1);
  adapter->Close();
}

TEST_F(EasyTierAdapter, AStateDirectoryThatCannotBeMadeFailsTheStart) {
  EasyTierStandInFacility facility;
  home_->Write("blocker", "a file where a folder should be");
  EasyTierOption o = Option("blocked");
  o.StateDir = "blocker/state";
  auto adapter = Make(o);
  ASSERT_TRUE(adapter);
  auto dialed = Dial(*adapter, "10.144.0.2", 80);
  ASSERT_FALSE(dialed);
  EXPECT_EQ(dialed.error().text(), "easytier: create state-dir: mkdir " + home_->Path() +
                                       "/blocker/state: Not a directory");
  EXPECT_EQ(facility.overlay->hosts_made.load(), 0);
  adapter->Close();
}

TEST_F(EasyTierAdapter, ACallerThatStopsWaitingLeavesTheStartRunning) {
  nt::EchoServer echo;
  EasyTierStandInFacility facility;
  facility.overlay->start_delay = std::chrono::milliseconds(400);
  auto adapter = Make(Option("slow"));
  ASSERT_TRUE(adapter);
  auto [timed, cancel] =
      Context::WithDeadline(Context::Background(), ioc_.get_executor(),
                            std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
  auto impatient = Dial(*adapter, "10.144.0.2", echo.Port(), timed);
  cancel();
  ASSERT_FALSE(impatient);
  EXPECT_EQ(impatient.error().text(), "context deadline exceeded");
  auto later = Dial(*adapter, "10.144.0.2", echo.Port());
  EXPECT_TRUE(later) << later.error().text();
  if (later) (*later)->Close();
  EXPECT_EQ(facility.overlay->starts.load(), 1);
  adapter->Close();
}

TEST(EasyTierDNSReply, OpcodeOtherThanQueryKeepsNoFlags) {
  msg::Message query = msg::Message::Query(9, "web.corp.", msg::type::kA);
  query.header.opcode = msg::opcode::kStatus;
  query.header.checking_disabled = true;
  const msg::Message reply = OverlayDNSReply(query, "corp", {});
  EXPECT_EQ(reply.header.opcode, msg::opcode::kStatus);
  EXPECT_FALSE(reply.header.recursion_desired);
  EXPECT_FALSE(reply.header.checking_disabled);
  EXPECT_EQ(reply.header.rcode, msg::rcode::kNameError);
}

}  // namespace
}  // namespace tarsel::adapter::outbound
