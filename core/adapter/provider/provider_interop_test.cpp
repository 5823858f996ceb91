// Subscription providers against real servers on loopback: nginx for the copy, ETag/304,
// basic authorization and the usage field; a scripted server for answers nginx will not give
// (a body cut short). Groups draw their members from such a provider through "use"; a
// subscription of share links from nginx feeds a select group whose every member carries a file
// through its own real server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <thread>

#include "adapter/outbound/builtin.h"
#include "adapter/outbound/register.h"
#include "adapter/outboundgroup/group_base.h"
#include "adapter/outboundgroup/parser.h"
#include "adapter/outboundgroup/selector.h"
#include "adapter/provider/parse.h"
#include "adapter/provider/proxy_set_provider.h"
#include "adapter/proxy.h"
#include "common/convert/base64.h"
#include "common/net/conn/run_for_test.h"
#include "component/profile/cachefile/cache_file.h"
#include "constant/path.h"
#include "context/cancel/context.h"
#include "log/log.h"
#include "support/fetch_through_proxy.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace tarsel::adapter::provider {
namespace {
using nerovik::testing::FetchThrough;

namespace asio = boost::asio;
using nerovik::testing::NginxOptions;
using nerovik::testing::NginxServer;
using nerovik::testing::Shell;
using nerovik::testing::TempDir;
using ProviderPtr = std::shared_ptr<constant::provider::ProxyProvider>;

const std::string kList =
    "proxies:\n"
    "  - {name: HK1, type: socks5, server: 127.0.0.1, port: 1080}\n"
    "  - {name: HK2, type: socks5, server: 127.0.0.1, port: 1081}\n"
    "  - {name: JP1, type: socks5, server: 127.0.0.1, port: 1082}\n";

std::vector<std::string> Names(const std::vector<std::shared_ptr<constant::Proxy>>& list) {
  std::vector<std::string> out;
  for (const auto& p : list)
    out.push_back(p->Name());
  return out;
}

// Collects log lines from the moment it is made; a missing line is waited for a little.
class LogLines {
 public:
  LogLines() : events_(log::Subscribe()) {}
  ~LogLines() { log::UnSubscribe(events_); }
  bool Has(const std::string& line, std::chrono::seconds wait = std::chrono::seconds(5)) {
    for (const auto& seen : lines_) {
      if (seen == line) return true;
    }
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
      auto event = events_->ReceiveFor(std::chrono::milliseconds(200));
      if (!event) continue;
      lines_.push_back(event->Payload);
      if (lines_.back() == line) return true;
    }
    return false;
  }
  size_t Count(const std::string& prefix) const {
    size_t n = 0;
    for (const auto& seen : lines_)
      n += seen.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

 private:
  log::Subscription events_;
  std::vector<std::string> lines_;
};

// Home directory of the whole test program: the cache file opens there once.
TempDir& Home() {
  static TempDir* home = [] {
    auto* dir = new TempDir("nv-provider-home");
    constant::SetHomeDir(dir->Path());
    return dir;
  }();
  return *home;
}

// Runs the engine's tasks on a thread of its own while the test drives the provider.
class Engine {
 public:
  Engine() : work_(asio::make_work_guard(ioc_)), thread_([this] { ioc_.run(); }) {}
  ~Engine() {
    work_.reset();
    ioc_.stop();
    thread_.join();
  }
  template <class T>
  T Run(constant::Task<T> task) {
    std::promise<T> done;
    asio::co_spawn(
        ioc_,
        [&done, t = std::move(task)]() mutable -> constant::Task<void> {
          done.set_value(co_await std::move(t));
        },
        asio::detached);
    return done.get_future().get();
  }

 private:
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

ProviderPtr Parse(const std::string& yaml) {
  outbound::RegisterProxyTypes();
  auto provider = ParseProxyProvider("sub", common::structure::FromYAML(yaml).value(), nullptr);
  EXPECT_TRUE(provider.ok()) << provider.error().text();
  return provider.ok() ? *provider : nullptr;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class NginxProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (nerovik::testing::FindProgram("nginx").empty()) GTEST_SKIP() << "nginx not installed";
    Home();
    std::filesystem::create_directories(dir_.File("www"));
    dir_.Write("www/sub.yaml", kList);
    dir_.Write("www/private.yaml", kList);
    dir_.Write("htpasswd", "user:" + Shell("openssl passwd -apr1 pass"));
    nginx_.emplace(NginxOptions{
        .root = dir_.File("www"),
        .locations = "location = /sub.yaml { access_log " + dir_.File("access.log") +
                     " conditional; add_header subscription-userinfo \"upload=1024; "
                     "download=2048; total=10737418240; expire=1700000000\" always; }\n"
                     "location = /private.yaml { auth_basic \"sub\"; auth_basic_user_file " +
                     dir_.File("htpasswd") + "; }\n",
        .http = "log_format conditional '$status [$http_if_none_match]';"});
    ASSERT_TRUE(nginx_->Ready()) << nginx_->ErrorLog();
  }

  TempDir dir_{"nv-provider-nginx"};
  std::optional<NginxServer> nginx_;
};

TEST_F(NginxProviderTest, CopyIsPrivateAndAnUnchangedSubscriptionAnswers304) {
  const std::string url = nginx_->Url("/sub.yaml");
  const std::string entry = "type: http\nurl: " + url + "\ninterval: 3600\n";
  Engine engine;
  {
    auto first = Parse(entry);
    ASSERT_TRUE(first);
    Error err = engine.Run(first->Initial());
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(Names(first->Proxies()), (std::vector<std::string>{"HK1", "HK2", "JP1"}));
    EXPECT_EQ(first->Version(), 1u);
    auto* set = dynamic_cast<ProxySetProvider*>(first.get());
    EXPECT_EQ(set->Path(), constant::GetPath().GetPathByHash("proxies", url));
    EXPECT_EQ(ReadFile(set->Path()), kList);
    struct stat st {};
    ASSERT_EQ(stat(set->Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto json = nlohmann::json::parse(set->MarshalJSON());
    EXPECT_EQ(json["subscriptionInfo"].dump(),
              R"({"Download":2048,"Expire":1700000000,"Total":10737418240,"Upload":1024})");
    // The copy becomes older than the interval: the next start refreshes at once.
    std::filesystem::last_write_time(
        set->Path(), std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
  }
  LogLines lines;
  auto second = Parse(entry);
  ASSERT_TRUE(second);
  Error err = engine.Run(second->Initial());
  ASSERT_FALSE(err) << err.text();
  EXPECT_TRUE(lines.Has("[Provider] sub not updated for a long time, force refresh"));
  EXPECT_TRUE(lines.Has("[Provider] sub's content doesn't change"));
  dynamic_cast<ProxySetProvider*>(second.get())->Close();
  const std::string log = ReadFile(dir_.File("access.log"));
  EXPECT_EQ(log.substr(0, log.find('\n')), "200 [-]") << log;
  EXPECT_TRUE(component::profile::cachefile::Cache()->IsOpen());
  // nginx writes the quotes of the ETag as \x22.
  EXPECT_NE(log.find("\n304 [\\x22"), std::string::npos) << log;
  // The usage stored with the first answer is back after a restart too.
  EXPECT_NE(
      dynamic_cast<ProxySetProvider*>(second.get())->MarshalJSON().find("\"Total\":10737418240"),
      std::string::npos);
}

TEST_F(NginxProviderTest, UserInformationOfTheUrlPassesBasicAuth) {
  Engine engine;
  const std::string port = std::to_string(nginx_->Port());
  auto with = Parse("type: http\nurl: http://user:pass@127.0.0.1:" + port + "/private.yaml\n");
  Error ok = engine.Run(with->Initial());
  EXPECT_FALSE(ok) << ok.text();
  EXPECT_EQ(with->Count(), 3);
  auto without = Parse("type: http\nurl: http://127.0.0.1:" + port + "/private.yaml\n");
  Error refused = engine.Run(without->Initial());
  EXPECT_EQ(refused.text(), "401 Unauthorized");
  EXPECT_EQ(without->Count(), 0);
}

TEST_F(NginxProviderTest, GroupsUseTheProvidersProxiesAndFollowNewLists) {
  Engine engine;
  auto provider = Parse("type: http\nurl: " + nginx_->Url("/sub.yaml") + "\n");
  ASSERT_FALSE(engine.Run(provider->Initial()));
  outboundgroup::GroupProxyMap proxies;
  proxies["COMPATIBLE"] =
      adapter::NewProxy(outbound::NewBuiltIn("COMPATIBLE", constant::AdapterType::Compatible));
  outboundgroup::GroupProviderMap providers{{"sub", provider}};
  // "1" matches HK1 again: it is a member once.
  auto group = outboundgroup::ParseProxyGroup(
      common::structure::FromYAML("{name: G, type: select, use: [sub], filter: \"HK`1\"}").value(),
      proxies, providers, {}, {"sub"});
  ASSERT_TRUE(group.ok()) << group.error().text();
  auto base = std::dynamic_pointer_cast<outboundgroup::GroupBase>((*group)->Adapter());
  ASSERT_TRUE(base);
  EXPECT_EQ(Names(base->GetProxies(false)), (std::vector<std::string>{"HK1", "HK2", "JP1"}));

  auto* set = dynamic_cast<ProxySetProvider*>(provider.get());
  ASSERT_FALSE(
      set->SideUpdate("proxies:\n  - {name: HK9, type: socks5, server: 127.0.0.1, port: 1}\n"
                      "  - {name: US1, type: socks5, server: 127.0.0.1, port: 2}\n"));
  EXPECT_EQ(Names(base->GetProxies(false)), (std::vector<std::string>{"HK9", "US1"}));
}

// Answers each connection with the next scripted response, then closes it.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::deque<std::string> answers)
      : acceptor_(ioc_, {asio::ip::make_address("127.0.0.1"), 0}), answers_(std::move(answers)) {
    thread_ = std::thread([this] {
      while (!answers_.empty()) {
        asio::ip::tcp::socket s(ioc_);
        boost::system::error_code ec;
        acceptor_.accept(s, ec);
        if (ec) return;
        asio::streambuf request;
        asio::read_until(s, request, "\r\n\r\n", ec);
        asio::write(s, asio::buffer(answers_.front()), ec);
        answers_.pop_front();
      }
    });
  }
  ~ScriptedServer() {
    acceptor_.close();
    thread_.join();
  }
  std::string Url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/sub";
  }

 private:
  asio::io_context ioc_;
  asio::ip::tcp::acceptor acceptor_;
  std::deque<std::string> answers_;
  std::thread thread_;
};

std::string Answer(const std::string& status, const std::string& body, size_t length) {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(length) +
         "\r\nConnection: close\r\n\r\n" + body;
}

TEST(ScriptedProvider, BadAnswersKeepTheProxiesAndTheCopyByteForByte) {
  Home();
  const std::string html = "<!DOCTYPE html><html><body>Please sign in</body></html>";
  ScriptedServer server({Answer("200 OK", kList, kList.size()), Answer("404 Not Found", "", 0),
                         Answer("200 OK", html, html.size()),
                         Answer("200 OK", kList.substr(0, 40), kList.size())});
  Engine engine;
  LogLines lines;
  // A one-second interval: each bad answer comes with the next timed refresh.
  auto provider = Parse("type: http\nurl: " + server.Url() + "\ninterval: 1\n");
  ASSERT_TRUE(provider);
  ASSERT_FALSE(engine.Run(provider->Initial()));
  auto* set = dynamic_cast<ProxySetProvider*>(provider.get());
  EXPECT_TRUE(lines.Has("[Provider] sub pull error: 404 Not Found"));
  EXPECT_TRUE(
      lines.Has("[Provider] sub pull error: yaml: cannot unmarshal string into a proxy "
                "list, convert v2ray subscribe error: format invalid"));
  EXPECT_TRUE(lines.Has("[Provider] sub pull error: Get \"" + server.Url() + "\": unexpected EOF"));
  set->Close();
  EXPECT_EQ(Names(provider->Proxies()), (std::vector<std::string>{"HK1", "HK2", "JP1"}));
  EXPECT_EQ(provider->Version(), 1u);
  EXPECT_EQ(ReadFile(set->Path()), kList);
}

// The provider's key opens the first answer; the second is sealed to another key and fails as
// any bad answer does.
TEST(ScriptedProvider, AgeFileForAnotherKeyKeepsTheProxiesAndTheCopy) {
  if (nerovik::testing::FindProgram("age").empty()) GTEST_SKIP() << "age not installed";
  Home();
  TempDir dir("nv-provider-age-answers");
  dir.Write("list.yaml", kList);
  Shell("age-keygen -o " + dir.File("key.txt") + " 2>/dev/null");
  Shell("age-keygen -o " + dir.File("other.txt") + " 2>/dev/null");
  for (const char* key : {"key", "other"}) {
    Shell(std::string("age -a -e -i ") + dir.File(std::string(key) + ".txt") + " -o " +
          dir.File(std::string(key) + ".age") + " " + dir.File("list.yaml"));
  }
  const std::string mine = dir.Read("key.age");
  const std::string theirs = dir.Read("other.age");
  ASSERT_EQ(mine.rfind("-----BEGIN AGE ENCRYPTED FILE-----", 0), 0u);
  std::string secret = Shell("grep ^AGE-SECRET-KEY- " + dir.File("key.txt"));
  secret.erase(secret.find_last_not_of("\r\n") + 1);

  ScriptedServer server(
      {Answer("200 OK", mine, mine.size()), Answer("200 OK", theirs, theirs.size())});
  Engine engine;
  LogLines lines;
  auto provider =
      Parse("type: http\nurl: " + server.Url() + "\ninterval: 1\nage-secret-key: " + secret + "\n");
  ASSERT_TRUE(provider);
  Error first = engine.Run(provider->Initial());
  ASSERT_FALSE(first) << first.text();
  auto* set = dynamic_cast<ProxySetProvider*>(provider.get());
  EXPECT_TRUE(
      lines.Has("[Provider] sub pull error: decrypt config error: no identity matched any of the "
                "recipients"));
  set->Close();
  EXPECT_EQ(Names(provider->Proxies()), (std::vector<std::string>{"HK1", "HK2", "JP1"}));
  EXPECT_EQ(provider->Version(), 1u);
  EXPECT_EQ(ReadFile(set->Path()), mine);
}

// A Base64 list of ss (plain and all-Base64), socks (Base64 user information) and http links,
// served by nginx, becomes an http provider's proxies; a select group using it carries a file
// from nginx through each member chosen in turn: ss-server, microsocks, tinyproxy and v2ray's
// Shadowsocks, SOCKS and HTTP inbounds. A member whose server is gone fails while chosen, so each
// fetch went through the member chosen.
TEST(ShareLinkProvider, SelectGroupCarriesBytesThroughEachConvertedMember) {
  namespace nt = nerovik::testing;
  using common::convert::EncodeBase64;
  for (const char* program : {"ss-server", "microsocks", "tinyproxy", "v2ray", "nginx"}) {
    if (nt::FindProgram(program).empty()) GTEST_SKIP() << program << " is not installed";
  }
  Home();
  TempDir dir("nv-provider-links");
  std::mt19937 rng(13);
  std::string file(200 * 1024, '\0');
  for (char& b : file)
    b = static_cast<char>(rng());
  dir.Write("file", file);

  const std::string ss_port = std::to_string(nt::FreePort());
  nt::PeerProcess ss({"ss-server", "-s", "127.0.0.1", "-p", ss_port, "-k", "sub-secret", "-m",
                      "chacha20-ietf-poly1305"},
                     {.log_file = dir.File("ss.log"), .env = {}});
  const std::string socks_port = std::to_string(nt::FreePort());
  nt::PeerProcess socks(
      {"microsocks", "-i", "127.0.0.1", "-p", socks_port, "-u", "sockuser", "-P", "sock:pass"});
  const std::string http_port = std::to_string(nt::FreePort());
  nt::PeerProcess tinyproxy(
      {"tinyproxy", "-d", "-c",
       dir.Write("tinyproxy.conf", "Port " + http_port +
                                       "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\n"
                                       "BasicAuth alice wonderland\nUser nobody\nGroup nogroup\n")},
      {.log_file = dir.File("tinyproxy.log"), .env = {}});
  const std::string v2_ss = std::to_string(nt::FreePort());
  const std::string v2_socks = std::to_string(nt::FreePort());
  const std::string v2_http = std::to_string(nt::FreePort());
  const std::string inbound = R"({"listen":"127.0.0.1","port":)";
  nt::PeerProcess v2ray(
      {"v2ray", "-config",
       dir.Write("v2ray.json",
                 R"({"log":{"loglevel":"warning"},"inbounds":[)" + inbound + v2_ss +
                     R"(,"protocol":"shadowsocks","settings":{"method":"aes-256-gcm",)"
                     R"("password":"v2-secret","network":"tcp"}},)" +
                     inbound + v2_socks +
                     R"(,"protocol":"socks","settings":{"auth":"password",)"
                     R"("accounts":[{"user":"vu","pass":"vp"}]}},)" +
                     inbound + v2_http +
                     R"(,"protocol":"http","settings":{"accounts":[{"user":"hu","pass":"hp"}]}}],)"
                     R"("outbounds":[{"protocol":"freedom"}]})")},
      {.log_file = dir.File("v2ray.log"), .env = {}});
  ASSERT_TRUE(ss.WaitListening(std::stoi(ss_port)));
  ASSERT_TRUE(socks.WaitListening(std::stoi(socks_port)));
  ASSERT_TRUE(tinyproxy.WaitListening(std::stoi(http_port)));
  for (const std::string& port : {v2_ss, v2_socks, v2_http}) {
    ASSERT_TRUE(v2ray.WaitListening(std::stoi(port))) << dir.Read("v2ray.log");
  }
  const std::string gone_port = std::to_string(nt::FreePort());

  using common::convert::kRawStdEncoding;
  using common::convert::kStdEncoding;
  const std::string links =
      "ss://chacha20-ietf-poly1305:sub-secret@127.0.0.1:" + ss_port + "#ss-server\n" + "ss://" +
      EncodeBase64(kRawStdEncoding, "aes-256-gcm:v2-secret@127.0.0.1:" + v2_ss) + "#v2ray ss\n" +
      "socks://" + EncodeBase64(kStdEncoding, "sockuser:sock:pass") + "@127.0.0.1:" + socks_port +
      "#microsocks\n" + "socks://" + EncodeBase64(kStdEncoding, "vu:vp") +
      "@127.0.0.1:" + v2_socks + "#v2ray socks\n" +
      "http://alice:wonderland@127.0.0.1:" + http_port + "#tinyproxy\n" +
      "http://hu:hp@127.0.0.1:" + v2_http + "#v2ray http\n" + "socks://" +
      EncodeBase64(kStdEncoding, "a:b") + "@127.0.0.1:" + gone_port + "#gone\n";
  dir.Write("sub", EncodeBase64(kStdEncoding, links));
  NginxServer nginx(NginxOptions{.root = dir.Path()});
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();

  Engine engine;
  auto provider = Parse("type: http\nurl: " + nginx.Url("/sub") + "\n");
  ASSERT_TRUE(provider);
  Error loaded = engine.Run(provider->Initial());
  ASSERT_FALSE(loaded) << loaded.text();
  const std::vector<std::string> members = {"ss-server", "v2ray ss",   "microsocks", "v2ray socks",
                                            "tinyproxy", "v2ray http", "gone"};
  EXPECT_EQ(Names(provider->Proxies()), members);

  outboundgroup::GroupProxyMap proxies;
  proxies["COMPATIBLE"] =
      adapter::NewProxy(outbound::NewBuiltIn("COMPATIBLE", constant::AdapterType::Compatible));
  outboundgroup::GroupProviderMap providers{{"sub", provider}};
  auto group = outboundgroup::ParseProxyGroup(
      common::structure::FromYAML("{name: G, type: select, use: [sub]}").value(), proxies,
      providers, {}, {"sub"});
  ASSERT_TRUE(group.ok()) << group.error().text();
  auto selector = std::dynamic_pointer_cast<outboundgroup::Selector>((*group)->Adapter());
  ASSERT_TRUE(selector);
  for (const std::string& name : members) {
    ASSERT_FALSE(selector->Set(name)) << name;
    const std::string got = engine.Run(FetchThrough(*group, nginx.Port()));
    if (name == "gone") {
      EXPECT_TRUE(got.starts_with("error: ")) << got.substr(0, 200);
    } else {
      EXPECT_EQ(got.size(), file.size()) << name << ": " << got.substr(0, 200);
      EXPECT_TRUE(got == file) << name << ": bytes differ";
    }
  }
  dynamic_cast<ProxySetProvider*>(provider.get())->Close();
}

}  // namespace
}  // namespace tarsel::adapter::provider
