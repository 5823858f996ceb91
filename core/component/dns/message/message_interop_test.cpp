// Queries built by the codec go to a real unbound serving a local zone on loopback, and its
// answers are read back by the codec. Nothing leaves the machine.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "component/dns/message/edns.h"
#include "component/dns/message/message.h"
#include "support/peer_process.h"
#include "support/unbound_server.h"

namespace tarsel::component::dns::message {
namespace {

// Enough A records for one name that a plain 512-byte UDP answer cannot hold them all.
std::string ManyAddresses() {
  // Each A record takes at least 16 bytes in an answer (2 for a compressed owner, 10 of fixed
  // fields, 4 of address), so 60 of them need 960 bytes. The loop starts at 1 and gives every
  // record its own last octet, so no two are duplicates and a test can expect exactly 60.
  std::string out;
  for (int i = 1; i <= 60; ++i) {
    out += "  local-data: \"many.nerovik.test. 300 IN A 198.51.100." + std::to_string(i) + "\"\n";
  }
  return out;
}

// One server process is shared by the whole suite through static members, so the tests only read
// from it and depend on the zone data below. Each test uses its own query ids, which Exchange
// compares with those of the replies.
class UnboundInteropTest : public ::testing::Test {
 protected:
  // The program is looked up before the server is constructed. If it is missing, the assertion
  // leaves this function with unbound_ still null, which the teardown can delete without effect.
  static void SetUpTestSuite() {
    ASSERT_FALSE(nerovik::testing::FindProgram("unbound").empty())
        << "unbound is missing: run tools/install-deps";
    // The values here are repeated in the expectations of the tests, so change both together. In
    // the HTTPS record, ech=AQID is base64 for the bytes 1, 2, 3.
    unbound_ = new nerovik::testing::UnboundServer(
        "  local-zone: \"nerovik.test.\" static\n"
        "  local-data: \"www.nerovik.test. 300 IN A 192.0.2.10\"\n"
        "  local-data: \"www.nerovik.test. 300 IN AAAA 2001:db8::10\"\n"
        "  local-data: \"alias.nerovik.test. 300 IN CNAME www.nerovik.test.\"\n"
        "  local-data: 'txt.nerovik.test. 300 IN TXT \"hello world\" \"2\"'\n"
        "  local-data: \"nerovik.test. 300 IN MX 10 mail.nerovik.test.\"\n"
        "  local-data: \"svc.nerovik.test. 300 IN HTTPS 1 . alpn=h2,h3 "
        "port=8443 ipv4hint=192.0.2.10 ech=AQID\"\n" +
        ManyAddresses());
    port_ = unbound_->Port();
    ASSERT_TRUE(unbound_->Ready()) << "unbound did not start";
  }

  static void TearDownTestSuite() {
    delete unbound_;
    unbound_ = nullptr;
  }

  // Sends the query over UDP and unpacks the reply with the same id; retries while the
  // server is still starting.
  static Result<Message> Exchange(const Message& query) {
    // The query is packed once, so every resend carries the same bytes and the same id, and a late
    // reply to an earlier attempt is still accepted.
    auto wire = Pack(query);
    if (!wire) return wire.error();
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    // A receive gives up after 200 ms. With 50 attempts, a server that stays silent costs about 10
    // seconds before the error is returned.
    timeval tv{0, 200000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port_);
    // No UDP payload is larger than this buffer, so recv never cuts a reply short and a truncated
    // answer can only be the server's doing.
    std::vector<uint8_t> buf(65535);
    for (int attempt = 0; attempt < 50; ++attempt) {
      sendto(fd, wire->data(), wire->size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      ssize_t n = recv(fd, buf.data(), buf.size(), 0);
      // A timeout and a socket error are handled alike: the query is sent again.
      if (n <= 0) continue;
      auto reply = Unpack({buf.data(), static_cast<size_t>(n)});
      // Only a reply that parses but has another id is skipped. A reply that fails to unpack is
      // returned at once as an error, so a codec failure shows up in the test instead of being
      // hidden by retries.
      if (reply && reply->header.id != query.header.id) continue;
      close(fd);
      return reply;
    }
    close(fd);
    return Error::New("no reply from unbound");
  }

  static inline nerovik::testing::UnboundServer* unbound_ = nullptr;
  static inline uint16_t port_ = 0;
};

TEST_F(UnboundInteropTest, AddressRecords) {
  struct Case {
    uint16_t qtype;
    std::string address;
  };
  for (const auto& c : {Case{type::kA, "192.0.2.10"}, Case{type::kAAAA, "2001:db8::10"}}) {
    auto reply = Exchange(Message::Query(0x1111, "www.nerovik.test", c.qtype));
    ASSERT_TRUE(reply.ok()) << reply.error().text();
    EXPECT_TRUE(reply->header.response);
    EXPECT_EQ(reply->header.rcode, rcode::kSuccess);
    // The size is asserted, not just expected, because the next line indexes the answer.
    ASSERT_EQ(reply->answer.size(), 1u);
    const auto& rr = reply->answer[0];
    EXPECT_EQ(rr.name, "www.nerovik.test.");
    EXPECT_EQ(rr.ttl, 300u);
    if (c.qtype == type::kA) {
      EXPECT_EQ(std::get<A>(rr.data).addr.to_string(), c.address);
    } else {
      EXPECT_EQ(std::get<AAAA>(rr.data).addr.to_string(), c.address);
    }
  }
}

TEST_F(UnboundInteropTest, CnameTxtMxAndHttps) {
  auto cname = Exchange(Message::Query(0x2222, "alias.nerovik.test", type::kA));
  ASSERT_TRUE(cname.ok()) << cname.error().text();
  // The number of answers is left open, so further records after the CNAME do not fail the test.
  ASSERT_FALSE(cname->answer.empty());
  EXPECT_EQ(std::get<CNAME>(cname->answer[0].data).target, "www.nerovik.test.");

  auto txt = Exchange(Message::Query(0x3333, "txt.nerovik.test", type::kTXT));
  ASSERT_TRUE(txt.ok()) << txt.error().text();
  ASSERT_EQ(txt->answer.size(), 1u);
  EXPECT_EQ(std::get<TXT>(txt->answer[0].data).strings,
            (std::vector<std::string>{"hello world", "2"}));

  auto mx = Exchange(Message::Query(0x4444, "nerovik.test", type::kMX));
  ASSERT_TRUE(mx.ok()) << mx.error().text();
  ASSERT_EQ(mx->answer.size(), 1u);
  EXPECT_EQ(mx->answer[0].String(), "nerovik.test.\t300\tIN\tMX\t10 mail.nerovik.test.");

  auto https = Exchange(Message::Query(0x5555, "svc.nerovik.test", type::kHTTPS));
  ASSERT_TRUE(https.ok()) << https.error().text();
  ASSERT_EQ(https->answer.size(), 1u);
  const auto& svcb = std::get<SVCB>(https->answer[0].data);
  // Find returns null for an absent key, so this must stop the test before the pointer is used.
  ASSERT_NE(svcb.Find(svc_key::kEch), nullptr);
  EXPECT_EQ(svcb.Find(svc_key::kEch)->value, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(https->answer[0].String(),
            "svc.nerovik.test.\t300\tIN\tHTTPS\t1 . alpn=h2,h3 port=8443 ipv4hint=192.0.2.10 "
            "ech=AQID");
}

TEST_F(UnboundInteropTest, Edns0IsEchoed) {
  Message query = Message::Query(0x6666, "www.nerovik.test", type::kA);
  SetEdns0(query, 1232, true);
  auto reply = Exchange(query);
  ASSERT_TRUE(reply.ok()) << reply.error().text();
  const ResourceRecord* opt = FindOpt(*reply);
  ASSERT_NE(opt, nullptr);
  EXPECT_EQ(OptVersion(*opt), 0);
  // 512 bytes is the smallest UDP size that EDNS lets a peer announce.
  EXPECT_GE(OptUdpSize(*opt), 512);
  EXPECT_EQ(reply->answer.size(), 1u);

  // An unsupported EDNS version is refused with the extended code BADVERS.
  Message future = Message::Query(0x7777, "www.nerovik.test", type::kA);
  SetEdns0(future, 1232, false);
  // The OPT record keeps the EDNS version in bits 16 to 23 of its TTL field, so setting bit 16
  // turns version 0 into version 1.
  FindOpt(future)->ttl |= 1u << 16;
  auto badvers = Exchange(future);
  ASSERT_TRUE(badvers.ok()) << badvers.error().text();
  // BADVERS is 16, which does not fit the four rcode bits of the header. The match shows that the
  // upper bits were taken from the OPT record.
  EXPECT_EQ(badvers->header.rcode, rcode::kBadVers);
}

TEST_F(UnboundInteropTest, LargeAnswerIsTruncatedOverPlainUdpAndWholeWithEdns0) {
  auto small = Exchange(Message::Query(0x8888, "many.nerovik.test", type::kA));
  ASSERT_TRUE(small.ok()) << small.error().text();
  EXPECT_TRUE(small->header.truncated);
  EXPECT_LT(small->answer.size(), 60u);

  Message query = Message::Query(0x9999, "many.nerovik.test", type::kA);
  SetEdns0(query, 4096, false);
  auto large = Exchange(query);
  ASSERT_TRUE(large.ok()) << large.error().text();
  EXPECT_FALSE(large->header.truncated);
  EXPECT_EQ(large->answer.size(), 60u);

  // Our own truncation of that answer keeps to the same 512-byte limit.
  Message cut = *large;
  // Truncate returns an Error, which tests false on success.
  ASSERT_FALSE(Truncate(cut, 512));
  EXPECT_TRUE(cut.header.truncated);
  EXPECT_LE(Pack(cut)->size(), 512u);
}

}  // namespace
}  // namespace tarsel::component::dns::message
