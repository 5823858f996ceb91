// DNS over HTTPS over HTTP/1.1: a small Python server that hands "dns=" to unbound and notes
// what it received (no Debian DoH server speaks HTTP/1.1), and nginx for a wrong status.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <memory>

#include "common/net/conn/run_for_test.h"
#include "dns/doh_client.h"
#include "dns/message/rdata.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "support/unbound_server.h"

namespace tarsel::dns {
namespace {

namespace asio = boost::asio;
namespace nt = nerovik::testing;

// Answers GET /dns-query?dns=... by asking unbound over UDP; appends to the log one line per
// request: the query's id, whether "dns=" carried padding, and the Authorization field.
constexpr char kForwarder[] = R"(
import base64, socket, sys, urllib.parse
from http.server import BaseHTTPRequestHandler, HTTPServer
port, upstream, log = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
class H(BaseHTTPRequestHandler):
    def do_GET(self):
        q = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)["dns"][0]
        wire = base64.urlsafe_b64decode(q + "=" * (-len(q) % 4))
        with open(log, "a") as f:
            f.write("id=%d padded=%s auth=%s\n" % (int.from_bytes(wire[:2], "big"),
                    "=" in q, self.headers.get("Authorization", "")))
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.settimeout(2)
        s.sendto(wire, ("127.0.0.1", upstream))
        answer = s.recv(65535)
        self.send_response(200)
        self.send_header("Content-Type", "application/dns-message")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)
    def log_message(self, *args):
        pass
HTTPServer(("127.0.0.1", port), H).serve_forever()
)";

Result<Message> Query(const std::shared_ptr<dnsOverHTTPS>& c, uint16_t id,
                      const std::string& name = "www.doh.test.") {
  asio::io_context ioc;
  return common::net::conn::RunTask(ioc, [&]() -> asio::awaitable<Result<Message>> {
    co_return co_await c->ExchangeContext(Message::Query(id, name, message::type::kA));
  }());
}

class DoHInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (nt::FindProgram("unbound").empty() || nt::FindProgram("python3").empty())
      GTEST_SKIP() << "unbound or python3 not installed";
    unbound_ = std::make_unique<nt::UnboundServer>(
        "  local-zone: \"doh.test.\" static\n"
        "  local-data: \"www.doh.test. 300 IN A 192.0.2.80\"\n");
    ASSERT_TRUE(unbound_->Ready());
    port_ = nt::FreePort();
    forwarder_ = nt::PeerProcess({"python3", "-c", kForwarder, std::to_string(port_),
                                  std::to_string(unbound_->Port()), dir_.File("requests.log")},
                                 {.log_file = dir_.File("forwarder.out"), .env = {}});
    ASSERT_TRUE(forwarder_.WaitListening(port_)) << nt::Shell("cat " + dir_.File("forwarder.out"));
  }

  std::string Url(const std::string& credentials = "") const {
    return "http://" + credentials + "127.0.0.1:" + std::to_string(port_) + "/dns-query";
  }

  nt::TempDir dir_{"nv-doh"};
  std::unique_ptr<nt::UnboundServer> unbound_;
  uint16_t port_ = 0;
  nt::PeerProcess forwarder_;
};

TEST_F(DoHInterop, SendsIdZeroUnpaddedAndGivesTheCallerItsId) {
  auto c = newDoHClient(Url() + "?ignored=1", nullptr, false, {}, nullptr, "");
  // The two queries are 30 and 28 bytes long: the second would need padding.
  auto answer = Query(c, 0x1234);
  ASSERT_TRUE(answer.ok()) << answer.error().text();
  EXPECT_EQ(answer->header.id, 0x1234);
  ASSERT_EQ(answer->answer.size(), 1u) << answer->String();
  EXPECT_EQ(std::get<message::A>(answer->answer[0].data).addr.to_string(), "192.0.2.80");
  auto missing = Query(c, 0xbeef, "x.doh.test.");
  ASSERT_TRUE(missing.ok()) << missing.error().text();
  EXPECT_EQ(missing->header.id, 0xbeef);
  EXPECT_EQ(missing->header.rcode, message::rcode::kNameError);
  EXPECT_EQ(nt::Shell("cat " + dir_.File("requests.log")),
            "id=0 padded=False auth=\nid=0 padded=False auth=\n");
}

TEST_F(DoHInterop, CredentialsGoAsBasicAndAreMaskedInAddress) {
  auto c = newDoHClient(Url("user:secret@"), nullptr, false, {}, nullptr, "");
  EXPECT_EQ(c->Address(), Url("user:xxxxx@"));
  auto answer = Query(c, 9);
  ASSERT_TRUE(answer.ok()) << answer.error().text();
  // base64("user:secret")
  EXPECT_EQ(nt::Shell("cat " + dir_.File("requests.log")),
            "id=0 padded=False auth=Basic dXNlcjpzZWNyZXQ=\n");
}

TEST_F(DoHInterop, HttpThreeOnlyCannotMakeAClient) {
  auto c = newDoHClient(Url(), nullptr, false, {{"h3", "true"}}, nullptr, "");
  auto answer = Query(c, 1);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().text(), "failed to init http client: [" + Url() +
                                       "] initializing http transport: HTTP1/1 and HTTP2 are "
                                       "not supported by this upstream");
  // Preferring HTTP/3 still leaves HTTP/1.1 to fall back to.
  auto preferring = newDoHClient(Url(), nullptr, true, {}, nullptr, "");
  EXPECT_TRUE(Query(preferring, 2).ok());
}

TEST(DoHNginxInterop, WrongStatusNamesTheMaskedUrl) {
  if (nt::FindProgram("nginx").empty()) GTEST_SKIP() << "nginx not installed";
  nt::NginxServer nginx;
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();
  const std::string url = "http://u:pw@127.0.0.1:" + std::to_string(nginx.Port()) + "/dns-query";
  auto c = newDoHClient(url, nullptr, false, {}, nullptr, "");
  auto answer = Query(c, 3);
  ASSERT_FALSE(answer.ok());
  const std::string error = answer.error().text();
  EXPECT_TRUE(error.starts_with("expected status 200, got 404 from http://u:xxxxx@127.0.0.1:"))
      << error;
  EXPECT_EQ(error.find("pw"), std::string::npos) << error;
}

}  // namespace
}  // namespace tarsel::dns
