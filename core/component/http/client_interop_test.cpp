// Downloads against nginx on loopback: basic authorization from the URL, redirects within and
// across origins, the redirect limits, the body cap, and what error texts may show.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "component/ca/cert_pool.h"
#include "component/http/client.h"
#include "component/http/settings.h"
#include "support/chunked_answers_in_pieces.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace tarsel::component::http {
namespace {

namespace asio = boost::asio;
using common::net::conn::Task;
using nerovik::testing::NginxOptions;
using nerovik::testing::NginxServer;
using nerovik::testing::Shell;
using nerovik::testing::TempDir;

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (nerovik::testing::FindProgram("nginx").empty()) GTEST_SKIP() << "nginx not installed";
    // The second origin: it shows which credentials arrived.
    other_.emplace(NginxOptions{
        .locations = R"(location = /echo { return 200 "auth=[$http_authorization]"; })"});
    ASSERT_TRUE(other_->Ready()) << other_->ErrorLog();

    Shell(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 "
        "-subj /CN=nv-http-test -addext subjectAltName=IP:127.0.0.1 -keyout " +
        dir_.File("key.pem") + " -out " + dir_.File("cert.pem") + " 2>/dev/null");
    dir_.Write("htpasswd", "user:" + Shell("openssl passwd -apr1 pass"));
    std::filesystem::create_directories(dir_.File("root"));
    dir_.Write("root/big", std::string(5000, 'x'));
    dir_.Write("root/private", "secret list");
    const std::string other_echo = other_->Url("/echo");
    main_.emplace(NginxOptions{
        .root = dir_.File("root"),
        .locations =
            "location = /private { auth_basic \"sub\"; auth_basic_user_file " +
            dir_.File("htpasswd") + "; }\n" +
            R"(location = /echo { return 200 "auth=[$http_authorization] ua=[$http_user_agent]"; })" +
            "\nlocation = /same { return 302 /echo; }\n"
            "location = /cross { return 302 " +
            other_echo +
            "; }\n"
            "location = /loop { return 302 /loop; }\n",
        .certificate = dir_.File("cert.pem"),
        .key = dir_.File("key.pem")});
    ASSERT_TRUE(main_->Ready()) << main_->ErrorLog();
  }
  void TearDown() override { ca::ResetCertificate(); }

  Result<Response> Get(const std::string& url, Header header = {}, RequestOptions options = {}) {
    asio::io_context ioc;
    return common::net::conn::RunTask(ioc, [&]() -> Task<Result<Response>> {
      auto r = co_await HttpRequest(nullptr, url, "get", header, "", options);
      co_return r;
    }());
  }

  std::string WithUser(const std::string& credentials, const std::string& path) {
    return "http://" + credentials + "@127.0.0.1:" + std::to_string(main_->Port()) + path;
  }

  TempDir dir_{"nv-http-client"};
  std::optional<NginxServer> other_;
  std::optional<NginxServer> main_;
};

TEST_F(HttpClientTest, UserInformationPassesBasicAuthAndOnlyTheRightOne) {
  auto ok = Get(WithUser("user:pass", "/private"));
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_EQ(ok->Status, 200);
  EXPECT_EQ(ok->Body, "secret list");

  auto wrong = Get(WithUser("user:nope", "/private"));
  ASSERT_TRUE(wrong.ok()) << wrong.error().text();
  EXPECT_EQ(wrong->StatusLine, "401 Unauthorized");
  EXPECT_EQ(wrong->Body, "");  // only 2xx bodies are read

  // The URL's user information replaces an Authorization field of the caller's.
  auto replaced =
      Get(WithUser("user:pass", "/private"), {{"authorization", {"Basic Zm9vOmJhcg=="}}});
  ASSERT_TRUE(replaced.ok());
  EXPECT_EQ(replaced->Status, 200);
}

TEST_F(HttpClientTest, CredentialsFollowRedirectsOnlyWithinTheOrigin) {
  const std::string expected_auth = "auth=[Basic dXNlcjpwYXNz]";  // user:pass
  auto same = Get(WithUser("user:pass", "/same"));
  ASSERT_TRUE(same.ok()) << same.error().text();
  EXPECT_EQ(same->Body.substr(0, expected_auth.size()), expected_auth);

  auto cross = Get(WithUser("user:pass", "/cross"));
  ASSERT_TRUE(cross.ok()) << cross.error().text();
  EXPECT_EQ(cross->Body, "auth=[]");

  // A field given by the caller is dropped the same way.
  auto given = Get(main_->Url("/cross"), {{"Authorization", {"Bearer t0ken"}}});
  ASSERT_TRUE(given.ok());
  EXPECT_EQ(given->Body, "auth=[]");
}

TEST_F(HttpClientTest, RedirectLimitsAndRefusedDowngrade) {
  auto loop = Get(main_->Url("/loop"));
  ASSERT_FALSE(loop.ok());
  EXPECT_NE(loop.error().text().find("stopped after 10 redirects"), std::string::npos);

  // https to http: the certificate is trusted, so only the downgrade refuses the answer.
  ASSERT_FALSE(ca::AddCertificate(Shell("cat " + dir_.File("cert.pem"))));
  const std::string https = "https://127.0.0.1:" + std::to_string(main_->TlsPort());
  auto secure = Get(https + "/echo");
  ASSERT_TRUE(secure.ok()) << secure.error().text();
  EXPECT_EQ(secure->Status, 200);
  auto downgrade = Get(https + "/cross");
  ASSERT_FALSE(downgrade.ok());
  EXPECT_NE(downgrade.error().text().find("redirect from https to http refused"),
            std::string::npos);
}

TEST_F(HttpClientTest, UserAgentIsTheGlobalOneUnlessTheCallerGivesOne) {
  auto global = Get(main_->Url("/echo"));
  ASSERT_TRUE(global.ok());
  EXPECT_NE(global->Body.find("ua=[drayl.oskel/1.10.0]"), std::string::npos) << global->Body;
  SetUA("nerovik-test/2");
  auto changed = Get(main_->Url("/echo"));
  SetUA("drayl.oskel/1.10.0");
  ASSERT_TRUE(changed.ok());
  EXPECT_NE(changed->Body.find("ua=[nerovik-test/2]"), std::string::npos) << changed->Body;
  auto own = Get(main_->Url("/echo"), {{"user-agent", {"mine"}}});
  ASSERT_TRUE(own.ok());
  EXPECT_NE(own->Body.find("ua=[mine]"), std::string::npos) << own->Body;
}

TEST_F(HttpClientTest, BodyPastTheCapFails) {
  RequestOptions small;
  small.SizeLimit = 1024;
  auto cut = Get(main_->Url("/big"), {}, small);
  ASSERT_FALSE(cut.ok());
  EXPECT_NE(cut.error().text().find("response body too large"), std::string::npos);
  small.SizeLimit = 5000;
  auto whole = Get(main_->Url("/big"), {}, small);
  ASSERT_TRUE(whole.ok()) << whole.error().text();
  EXPECT_EQ(whole->Body.size(), 5000u);

  // No limit given ("size-limit: 0") is the 64 MiB cap, not an unbounded body.
  { std::ofstream(dir_.File("root/huge")); }
  std::filesystem::resize_file(dir_.File("root/huge"), kDefaultBodyLimit + 1);
  auto huge = Get(main_->Url("/huge"));
  ASSERT_FALSE(huge.ok());
  EXPECT_NE(huge.error().text().find("response body too large"), std::string::npos)
      << huge.error().text();
}

TEST_F(HttpClientTest, NamedProxyThatCannotTakeTheConnectionFailsWithoutDirectDial) {
  // No tunnel is set up here: without a proxy name the request dials directly.
  ASSERT_TRUE(Get(main_->Url("/echo")).ok());
  RequestOptions named;
  named.SpecialProxy = "relay";
  EXPECT_FALSE(Get(main_->Url("/echo"), {}, named).ok());
}

// Takes one connection on a free loopback port, reads the request head and answers with
// `pieces`, 20 ms apart (a reader gets each alone), then closes (or stops once the reader
// closed).
class OneAnswerServer {
 public:
  explicit OneAnswerServer(std::vector<std::string> pieces)
      : acceptor_(ioc_, {asio::ip::make_address("127.0.0.1"), 0}),
        thread_([this, pieces = std::move(pieces)] {
          asio::ip::tcp::socket s(ioc_);
          acceptor_.accept(s);
          asio::streambuf request;
          asio::read_until(s, request, "\r\n\r\n");
          for (const auto& piece : pieces) {
            // A reader that stopped early has gone.
            boost::system::error_code ec;
            asio::write(s, asio::buffer(piece), ec);
            if (ec) break;
            if (&piece != &pieces.back())
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~OneAnswerServer() { Join(); }
  uint16_t Port() const { return acceptor_.local_endpoint().port(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  asio::io_context ioc_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

// A server that announces more body than it sends, then closes.
TEST(HttpClientRaw, CutBodyAndErrorsHideUserInformationAndQuery) {
  OneAnswerServer server({"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nproxies: [short"});
  const uint16_t port = server.Port();
  asio::io_context ioc;
  const std::string base = "http://u:s3cr3t@127.0.0.1:";
  auto cut = common::net::conn::RunTask(
      ioc, HttpRequest(nullptr, base + std::to_string(port) + "/sub?token=t0k3n", "GET", {}, ""));
  server.Join();
  ASSERT_FALSE(cut.ok());
  const std::string text = cut.error().text();
  EXPECT_NE(text.find("Get \"http://127.0.0.1:" + std::to_string(port) + "/sub\""),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
  EXPECT_EQ(text.find("t0k3n"), std::string::npos) << text;

  // Nobody listens on a fresh port: the dial error hides them too, and so does a bad URL.
  const uint16_t closed = nerovik::testing::FreePort();
  auto refused = common::net::conn::RunTask(
      ioc, HttpRequest(nullptr, base + std::to_string(closed) + "/x?token=t0k3n", "GET", {}, ""));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text().find("s3cr3t"), std::string::npos);
  EXPECT_EQ(refused.error().text().find("t0k3n"), std::string::npos);
  auto bad = common::net::conn::RunTask(
      ioc, HttpRequest(nullptr, "ftp://u:s3cr3t@host/x?token=t0k3n", "GET", {}, ""));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "parse \"ftp://host/x\": unsupported protocol scheme");
}

// A chunked body whose last chunk's size line comes alone is read whole, and one cut there
// fails, without hanging.
TEST(HttpClientRaw, ChunkedBodiesArrivingInPieces) {
  for (const auto& c : nerovik::testing::ChunkedAnswersInPieces()) {
    OneAnswerServer server(c.pieces);
    asio::io_context ioc;
    auto got = common::net::conn::RunTask(
        ioc, HttpRequest(nullptr, "http://127.0.0.1:" + std::to_string(server.Port()) + "/", "GET",
                         {}, ""));
    server.Join();
    if (c.body) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().text();
      EXPECT_EQ(got->Body, c.body) << c.name;
    } else {
      EXPECT_FALSE(got.ok()) << c.name;
    }
  }
}

// A streamed body is handed on piece by piece as it comes, chunked or up to the close, and
// reads to the same bytes as a whole download; a refusal gives its status and no body; the
// reader may stop early.
TEST(HttpClientRaw, StreamedBodiesArriveAsTheyCome) {
  auto stream = [](std::vector<std::string> pieces, std::vector<std::string>& seen,
                   size_t stop_after = 0) {
    OneAnswerServer server(std::move(pieces));
    asio::io_context ioc;
    auto got = common::net::conn::RunTask(
        ioc, HttpStream(nullptr, "http://127.0.0.1:" + std::to_string(server.Port()) + "/events",
                        "GET", {}, "", {}, [&seen, stop_after](std::string_view piece) {
                          seen.emplace_back(piece);
                          return stop_after == 0 || seen.size() < stop_after;
                        }));
    server.Join();
    return got;
  };
  for (const auto& c : nerovik::testing::ChunkedAnswersInPieces()) {
    std::vector<std::string> seen;
    auto got = stream(c.pieces, seen);
    std::string body;
    for (const auto& p : seen)
      body += p;
    if (c.body) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().text();
      EXPECT_EQ(body, c.body) << c.name;
    } else {
      EXPECT_FALSE(got.ok()) << c.name;
    }
  }

  const std::string sse = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n";
  std::vector<std::string> seen;
  auto chunked = stream(
      {sse + "Transfer-Encoding: chunked\r\n\r\n6\r\nevent:\r\n", "4\r\n one\r\n", "0\r\n\r\n"},
      seen);
  ASSERT_TRUE(chunked.ok()) << chunked.error().text();
  EXPECT_EQ(chunked->Status, 200);
  EXPECT_EQ(chunked->Get("content-type"), "text/event-stream");
  EXPECT_EQ(seen, (std::vector<std::string>{"event:", " one"}));

  seen.clear();
  auto until_close = stream({sse + "\r\nfirst ", "second"}, seen);
  ASSERT_TRUE(until_close.ok()) << until_close.error().text();
  EXPECT_EQ(seen, (std::vector<std::string>{"first ", "second"}));

  seen.clear();
  auto refused = stream({"HTTP/1.1 401 Unauthorized\r\nContent-Length: 5\r\n\r\nnope!"}, seen);
  ASSERT_TRUE(refused.ok()) << refused.error().text();
  EXPECT_EQ(refused->StatusLine, "401 Unauthorized");
  EXPECT_TRUE(seen.empty());

  seen.clear();
  auto stopped = stream({sse + "\r\none ", "two ", "three"}, seen, 1);
  ASSERT_TRUE(stopped.ok()) << stopped.error().text();
  EXPECT_EQ(seen, std::vector<std::string>{"one "});
}

}  // namespace
}  // namespace tarsel::component::http
