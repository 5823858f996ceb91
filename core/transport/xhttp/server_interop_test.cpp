// Our server's answers to hand-made requests (curl), and its session limits.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/peer_process.h"
#include "support/temp_dir.h"
#include "transport/xhttp/tunnel_for_test.h"

namespace tarsel::transport::xhttp {
namespace {

using nerovik::testing::FindProgram;
using nerovik::testing::Shell;

// A file that can't be opened reads as an empty string, so the loops below can poll a file that
// curl has not created yet.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class XhttpServerAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns before the server and the thread exist; TearDown still runs and has to cope
    // with that.
    if (FindProgram("curl").empty()) GTEST_SKIP() << "curl not installed";
    config_.Path = "/xh";
    config_.ScMaxEachPostBytes = "1000";
    config_.UplinkDataPlacement = "auto";
    config_.UplinkDataKey = "d";
    ServerLimits limits;
    // Low enough that the table below fills it: s4 and s5 still get their 200 and s6 is refused
    // with 503.
    limits.max_sessions_per_source = 6;
    // Room for one 1000-byte packet out of order but not for two. s3/5 is held because 0 to 4
    // never came, and s3/6 would bring the total to 2000, so it gets 503.
    limits.max_buffered_bytes = 1500;
    server_ = std::make_unique<testing::XhttpEchoServer>(ioc_, config_, limits);
    thread_ = std::thread([this] { ioc_.run(); });
  }
  void TearDown() override {
    // The thread is not joinable when SetUp skipped the test.
    if (!thread_.joinable()) return;
    work_.reset();
    // Open sessions and their timers would keep run() going even without the work guard, so the
    // context is stopped outright. The join must come before the members are destroyed, since the
    // thread uses server_ and ioc_.
    ioc_.stop();
    thread_.join();
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_->Port()) + path;
  }

  boost::asio::io_context ioc_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{
      ioc_.get_executor()};
  Config config_;
  std::unique_ptr<testing::XhttpEchoServer> server_;
  std::thread thread_;
  nerovik::testing::TempDir dir_;
};

TEST_F(XhttpServerAnswers, StatusesAndTexts) {
  // 200 X's are accepted as padding, while the two in the third row of the table are refused.
  const std::string pad = "-H 'Referer: http://x/?x_padding=" + std::string(200, 'X') + "' ";
  const std::string big = dir_.Write("big", std::string(2000, 'b'));
  const std::string kilo = dir_.Write("kilo", std::string(1000, 'k'));
  // A stream-up upload that stays open for the 409 and 500 cases.
  Shell("(sleep 3 | curl -s -H 'Expect:' -T - -X POST " + pad + Url("/xh/held") +
        " > /dev/null 2>&1) > /dev/null 2>&1 &");
  // Gives the background curl time to open its session. Its stdin stays open for 3 seconds, so the
  // rows that use "held" must run within about 2.5 seconds from here.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  struct Case {
    std::string args;
    int status;
    std::string body;
    std::string header;  // a header line the answer must carry, lower case
  };
  // The rows run in order against one server and build on each other: a session opened by one row
  // stays and counts for the later ones, so moving or adding a row can change which one meets a
  // limit.
  const Case cases[] = {
      {Url("/other"), 404, "404 page not found\n", ""},
      {Url("/xh/"), 400, "invalid xpadding\n", ""},
      {"-H 'Referer: http://x/?x_padding=XX' " + Url("/xh/"), 400, "invalid xpadding\n", ""},
      {pad + Url("/xh/"), 404, "404 page not found\n", ""},
      {pad + Url("/xh/s2/5"), 404, "404 page not found\n", ""},
      {pad + "--data-binary hi " + Url("/xh/s1/abc"), 400, "invalid xhttp seq\n", ""},
      {pad + "-X POST -H 'd-0: !!' " + Url("/xh/s1/0"), 400, "invalid base64 in header's payload\n",
       ""},
      {pad + "-X POST -H 'Cookie: d_0=!!' " + Url("/xh/s1/0"), 400,
       "invalid base64 in cookies' payload\n", ""},
      {pad + "--data-binary @" + big + " " + Url("/xh/s1/0"), 413, "body too large\n", ""},
      // A declared length above the limit is refused before the body is read: this body never
      // comes, and the answer must not wait for it.
      {pad + "-m 5 -H 'Content-Length: 5000' --data-binary x " + Url("/xh/s1/1"), 413,
       "body too large\n", ""},
      {pad + "-X POST " + Url("/xh/s1/0"), 200, "", "cache-control: no-store"},
      {pad + "-H 'Expect:' --data-binary x " + Url("/xh/held"), 409,
       "uploadQueue.reader already exists\n", ""},
      {pad + "--data-binary x " + Url("/xh/held/0"), 500, "uploadQueue.reader already exists\n",
       ""},
      {"-X OPTIONS " + Url("/xh/"), 200, "", "access-control-allow-origin: *"},
      {"-X OPTIONS -H 'Origin: https://a.example' " + Url("/xh/"), 200, "",
       "access-control-allow-origin: https://a.example"},
      {pad + "--data-binary @" + kilo + " " + Url("/xh/s3/5"), 200, "", ""},
      {pad + "--data-binary @" + kilo + " " + Url("/xh/s3/6"), 503, "upload buffer is full\n", ""},
      {pad + "-X POST " + Url("/xh/s4/0"), 200, "", ""},
      {pad + "-X POST " + Url("/xh/s5/0"), 200, "", ""},
      {pad + "-X POST " + Url("/xh/s6/0"), 503, "too many sessions\n", ""},
  };
  const std::string head = dir_.File("head");
  const std::string body = dir_.File("body");
  for (const auto& c : cases) {
    // With the body and the head sent to files, only the status code is left on curl's output.
    std::string status =
        Shell("curl -s -D " + head + " -o " + body + " -w '%{http_code}' " + c.args);
    EXPECT_EQ(status, std::to_string(c.status)) << c.args;
    EXPECT_EQ(ReadFile(body), c.body) << c.args;
    std::string headers = ReadFile(head);
    // Header names have no fixed letter case, so the whole head is lowered and the table gives its
    // expected lines in lower case.
    for (char& ch : headers)
      ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (!c.header.empty()) {
      EXPECT_NE(headers.find(c.header), std::string::npos) << c.args;
    }
    if (c.status == 200 || c.status == 400) {
      EXPECT_NE(headers.find("x-padding: xxx"), std::string::npos) << c.args;
    }
  }
}

// Packets posted as 2, 1, 0 reach the tunnel as 0, 1, 2; a packet posted again after it was
// read is dropped and the tunnel goes on.
TEST_F(XhttpServerAnswers, PacketsInOrderAndRepeatsDropped) {
  const std::string pad = "-H 'Referer: http://x/?x_padding=" + std::string(200, 'X') + "' ";
  // Posts one packet of the session "order" and returns the status as text.
  auto post = [&](int seq, const std::string& data) {
    return Shell("curl -s -o /dev/null -w '%{http_code}' " + pad + "--data-binary " + data + " " +
                 Url("/xh/order/" + std::to_string(seq)));
  };
  EXPECT_EQ(post(2, "c"), "200");
  EXPECT_EQ(post(1, "b"), "200");
  EXPECT_EQ(post(0, "a"), "200");
  // The download: the echo server sends back what the tunnel read.
  const std::string echoed = dir_.File("echoed");
  // curl's output goes to files and it runs in the background, so the shell prints only the
  // process id, which the kill at the end needs. -N makes curl write bytes as they arrive, so the
  // file can be polled during the download.
  const std::string download = Shell("curl -s -N -m 10 " + pad + Url("/xh/order") + " > " + echoed +
                                     " 2>/dev/null < /dev/null & printf %s $!");
  // Waits at most 50 times 50 ms, 2.5 seconds, and stops as soon as three bytes are there.
  for (int i = 0; i < 50 && ReadFile(echoed).size() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ReadFile(echoed), "abc");
  // The repeat is answered with 200 like any other packet. If its data got through, the file would
  // go on with "again" after "abc" and the last comparison would fail.
  EXPECT_EQ(post(1, "again"), "200");
  EXPECT_EQ(post(3, "d"), "200");
  for (int i = 0; i < 50 && ReadFile(echoed).size() < 4; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ReadFile(echoed), "abcd");
  Shell("kill " + download + " 2>/dev/null");
}

}  // namespace
}  // namespace tarsel::transport::xhttp
