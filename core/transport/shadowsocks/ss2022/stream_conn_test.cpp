// Requests and responses of the 2022 stream carried through memory: what each side accepts,
// and that first payloads, padding and later chunks arrive whole.
#include "transport/shadowsocks/ss2022/stream_conn.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "common/crypto/errors.h"
#include "common/net/conn/run_for_test.h"

namespace tarsel::transport::shadowsocks::ss2022 {
namespace {

constexpr char kServerKey[] = "AAECAwQFBgcICQoLDA0ODw==";
constexpr char kStreamUserA[] = "QEFCQ0RFRkdISUpLTE1OTw==";
constexpr char kStreamUserB[] = "UFFSU1RVVldYWVpbXF1eXw==";
constexpr char kStranger[] = "YGFiY2RlZmdoaWprbG1ubw==";

// A connection whose input the test sets and whose writes it collects.
class Wire final : public conn::Conn {
 public:
  explicit Wire(boost::asio::io_context& ioc) : ex_(ioc.get_executor()) {}
  std::vector<uint8_t> in;
  std::vector<uint8_t> out;

  conn::Executor get_executor() override { return ex_; }
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override {
    if (off_ == in.size()) co_return conn::IoResult{0, conn::kEOF};
    const size_t n = std::min(p.size(), in.size() - off_);
    std::copy_n(in.begin() + static_cast<ptrdiff_t>(off_), n, p.begin());
    off_ += n;
    co_return conn::IoResult{n, {}};
  }
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override {
    out.insert(out.end(), p.begin(), p.end());
    co_return conn::IoResult{p.size(), {}};
  }
  Error Close() override { return {}; }
  conn::Addr LocalAddr() override { return {}; }
  conn::Addr RemoteAddr() override { return {}; }
  Error SetReadDeadline(conn::Deadline) override { return {}; }
  Error SetWriteDeadline(conn::Deadline) override { return {}; }

 private:
  conn::Executor ex_;
  size_t off_ = 0;
};

MethodPtr NewStreamMethod(const std::string& password, int64_t skew = 0,
                          const std::string& name = "2022-blake3-aes-128-gcm") {
  auto m = Method::New(name, password, [skew] { return SystemClock() + skew; });
  EXPECT_TRUE(m) << m.error().text();
  return *m;
}

const socks5::Addr kTarget(std::vector<uint8_t>{3, 4, 'h', 'o', 's', 't', 0x01, 0xbb});

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i)
    b[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return b;
}

// Reads until n bytes or an error.
std::vector<uint8_t> ReadN(boost::asio::io_context& ioc, conn::Conn& c, size_t n, Error* err) {
  std::vector<uint8_t> got(n);
  size_t have = 0;
  while (have < n) {
    auto r = conn::RunTask(ioc, c.Read(std::span(got).subspan(have)));
    have += r.n;
    if (r.err) {
      *err = r.err;
      break;
    }
  }
  got.resize(have);
  return got;
}

TEST(StreamConn, CarriesBothDirectionsForEveryMethodAndUserSetup) {
  struct Case {
    const char* method;
    std::string server_password;
    std::string client_password;
    size_t first;  // bytes of the first client write (0: the request goes alone, padded)
  } cases[] = {
      {"2022-blake3-aes-128-gcm", kServerKey, kServerKey, 5},
      {"2022-blake3-aes-128-gcm", kServerKey, kServerKey, 0},
      {"2022-blake3-aes-128-ccm", kServerKey, kServerKey, 70000},
      {"2022-blake3-chacha20-poly1305", "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=",
       "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=", 100},
      {"2022-blake3-aes-128-gcm", std::string(kServerKey) + ":" + kStreamUserA + ":" + kStreamUserB,
       std::string(kServerKey) + ":" + kStreamUserB, 5},
      {"2022-blake3-aes-128-gcm", std::string(kServerKey) + ":" + kStreamUserA + ":" + kStreamUserB,
       std::string(kServerKey) + ":" + kStreamUserA, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.client_password + " first " +
                 std::to_string(c.first));
    boost::asio::io_context ioc;
    auto client_wire = std::make_shared<Wire>(ioc);
    auto server_wire = std::make_shared<Wire>(ioc);
    auto client =
        StreamConn::Client(client_wire, NewStreamMethod(c.client_password, 0, c.method), kTarget);
    auto service = std::make_shared<const Service>(NewStreamMethod(c.server_password, 0, c.method));
    auto server = StreamConn::Server(server_wire, service);

    const auto up = Pattern(c.first);
    if (c.first == 0) {
      ASSERT_FALSE(conn::RunTask(ioc, client->SendRequest()));
    } else {
      ASSERT_EQ(conn::RunTask(ioc, client->Write(up)).n, up.size());
    }
    server_wire->in = client_wire->out;
    auto target = conn::RunTask(ioc, server->ReadRequest());
    ASSERT_TRUE(target) << target.error().text();
    EXPECT_EQ(*target, kTarget);
    Error err;
    EXPECT_EQ(ReadN(ioc, *server, up.size(), &err), up);

    const auto down = Pattern(150000);
    ASSERT_EQ(conn::RunTask(ioc, server->Write(down)).n, down.size());
    client_wire->in = server_wire->out;
    EXPECT_EQ(ReadN(ioc, *client, down.size(), &err), down);
    EXPECT_FALSE(err) << err.text();
  }
}

TEST(StreamConn, ServerRefusesRequestsItMustNotServe) {
  struct Case {
    const char* name;
    std::string server_password;
    std::string client_password;
    int64_t skew;
    Error want;
  } cases[] = {
      {"wrong key", kServerKey, kStranger, 0, common::crypto::kAuthFailed},
      {"31 s ahead", kServerKey, kServerKey, 31, kBadTimestamp},
      {"31 s behind", kServerKey, kServerKey, -31, kBadTimestamp},
      {"user unknown to the server", std::string(kServerKey) + ":" + kStreamUserA,
       std::string(kServerKey) + ":" + kStranger, 0, kUnknownUser},
      {"no identity header for a server with users", std::string(kServerKey) + ":" + kStreamUserA,
       kStreamUserA, 0, kUnknownUser},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context ioc;
    auto client_wire = std::make_shared<Wire>(ioc);
    auto client =
        StreamConn::Client(client_wire, NewStreamMethod(c.client_password, c.skew), kTarget);
    ASSERT_FALSE(conn::RunTask(ioc, client->Write(Pattern(40))).err);
    auto server_wire = std::make_shared<Wire>(ioc);
    server_wire->in = client_wire->out;
    auto service = std::make_shared<const Service>(NewStreamMethod(c.server_password));
    auto target = conn::RunTask(ioc, StreamConn::Server(server_wire, service)->ReadRequest());
    ASSERT_FALSE(target);
    EXPECT_TRUE(Is(target.error(), c.want)) << target.error().text();
    EXPECT_TRUE(server_wire->out.empty());
  }
}

TEST(StreamConn, ARequestIsServedOnceAndAResponseOnlyAnswersItsOwnRequest) {
  boost::asio::io_context ioc;
  auto service = std::make_shared<const Service>(NewStreamMethod(kServerKey));
  auto first_wire = std::make_shared<Wire>(ioc);
  auto first = StreamConn::Client(first_wire, NewStreamMethod(kServerKey), kTarget);
  ASSERT_FALSE(conn::RunTask(ioc, first->Write(Pattern(10))).err);
  auto other_wire = std::make_shared<Wire>(ioc);
  auto other = StreamConn::Client(other_wire, NewStreamMethod(kServerKey), kTarget);
  ASSERT_FALSE(conn::RunTask(ioc, other->Write(Pattern(10))).err);

  auto served_wire = std::make_shared<Wire>(ioc);
  served_wire->in = first_wire->out;
  auto served = StreamConn::Server(served_wire, service);
  ASSERT_TRUE(conn::RunTask(ioc, served->ReadRequest()));
  auto replay_wire = std::make_shared<Wire>(ioc);
  replay_wire->in = first_wire->out;
  auto replay = conn::RunTask(ioc, StreamConn::Server(replay_wire, service)->ReadRequest());
  ASSERT_FALSE(replay);
  EXPECT_TRUE(Is(replay.error(), kReplayedSalt));

  ASSERT_FALSE(conn::RunTask(ioc, served->Write(Pattern(3))).err);
  other_wire->in = served_wire->out;
  std::vector<uint8_t> buf(16);
  auto r = conn::RunTask(ioc, other->Read(buf));
  EXPECT_TRUE(Is(r.err, kBadHeader)) << r.err.text();
  first_wire->in = served_wire->out;
  r = conn::RunTask(ioc, first->Read(buf));
  EXPECT_EQ(r.n, 3u);
}

}  // namespace
}  // namespace tarsel::transport::shadowsocks::ss2022
