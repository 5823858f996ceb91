/*
 * Tests the TLS sniffer on streams made by ClientHello and Records. Besides the name itself, the
 * exact need values are checked, since a caller relies on them to decide how long to wait.
 * Refusals must come with need 0, which separates them from a request for more data.
 */
#include "component/sniffer/tls_sniffer.h"

#include <gtest/gtest.h>

#include "component/sniffer/test_hello.h"

namespace tarsel::component::sniffer {
namespace {

using testing::ClientHello;
using testing::Records;

std::vector<uint8_t> Prefix(const std::vector<uint8_t>& v, size_t n) {
  return {v.begin(), v.begin() + std::min(n, v.size())};
}

TEST(TLSSniffer, FindsTheServerNameInOneRecord) {
  auto stream = Records(ClientHello("a.test"), 16384);
  SniffResult r = SniffTLS(stream);
  EXPECT_FALSE(r.err) << r.err.text();
  EXPECT_EQ(r.host, "a.test");
}

TEST(TLSSniffer, AsksForExactlyTheMissingBytes) {
  std::vector<uint8_t> header{22, 3, 1, 0x02, 0x00};  // 512 payload bytes announced
  // No payload is present, so the reader wants 1 byte: 5 + 1 = 6. Once the type byte is there it
  // wants the 4-byte message header, 3 more than the 6 present, which gives 9.
  EXPECT_EQ(SniffTLS(header).need, 6);
  header.push_back(1);
  EXPECT_EQ(SniffTLS(header).need, 9);
  EXPECT_TRUE(Is(SniffTLS(header).err, ErrNoClue));
  EXPECT_EQ(SniffTLS(header).err.text(),
            "not enough information for making a decision, need at least length: 9");

  // Every prefix of a complete hello up to the name asks for more, never beyond the
  // record's end.
  auto stream = Records(ClientHello("prefix.example"), 16384);
  // The loop breaks at n = 75 of 82, because the name is complete 7 bytes before the end and the
  // extension after it is not needed.
  for (size_t n = 0; n < stream.size(); ++n) {
    SniffResult r = SniffTLS(Prefix(stream, n));
    if (r.host == "prefix.example") break;
    ASSERT_GT(r.need, static_cast<int64_t>(n)) << n;
    ASSERT_LE(r.need, static_cast<int64_t>(stream.size())) << n;
  }
}

TEST(TLSSniffer, ReassemblesAHelloSplitOverRecords) {
  auto msg = ClientHello("split.example");
  auto stream = Records(msg, 40);  // ends inside the fixed fields: several records
  size_t first_end = 5 + 40;
  // With 40 handshake bytes the reader lacks just one, but the record is used up, so the next
  // 5-byte header is what must arrive: 45 + 5 = 50.
  EXPECT_EQ(SniffTLS(Prefix(stream, first_end)).need, static_cast<int64_t>(first_end + 5));
  EXPECT_EQ(SniffTLS(stream).host, "split.example");
}

TEST(TLSSniffer, RefusesWhatIsNoHelloWithAName) {
  auto hello = ClientHello("x.test");
  auto bad_type = Records(hello, 16384);
  bad_type[0] = 23;
  std::vector<uint8_t> too_long{22, 3, 1, 0x40, 0x01};  // 16385
  std::vector<uint8_t> empty_record{22, 3, 1, 0, 0};
  auto trailing_dot = Records(ClientHello("x.test."), 16384);
  auto no_name = Records(ClientHello(""), 16384);
  auto server_hello = Records(hello, 16384);
  server_hello[5] = 2;
  auto odd_suites = Records(hello, 16384);
  // Index 5 skips the record header; 39 and 40 hold the suites length when the session ID is
  // empty, and 40 is the low byte.
  odd_suites[5 + 39 + 1] = 3;  // cipher suites length 3

  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    const Error& err;
  } cases[] = {
      {"application data record", bad_type, ErrNotTLSHeader},
      {"record above 16384", too_long, ErrNotTLSHeader},
      {"empty record", empty_record, ErrNotClientHello},
      {"name with trailing dot", trailing_dot, ErrNotClientHello},
      {"no server_name", no_name, ErrNotTLSHeader},
      {"not a client hello", server_hello, ErrNotClientHello},
      {"odd cipher suites length", odd_suites, ErrNotClientHello},
  };
  for (const Case& c : cases) {
    SniffResult r = SniffTLS(c.data);
    EXPECT_EQ(r.need, 0) << c.name;
    EXPECT_TRUE(Is(r.err, c.err)) << c.name << ": " << r.err.text();
  }
}

TEST(TLSSniffer, ALengthPastTheMessageIsRefusedNotAwaited) {
  auto hello = ClientHello("x.test");
  hello[38] = 33;  // session id longer than 32
  EXPECT_TRUE(Is(ReadClientHello(hello).err, ErrNotClientHello));
  auto short_msg = ClientHello("x.test");
  // The claimed end is 30 + 4 = 34, below the 39 bytes of fixed fields, so it is refused although
  // the real bytes are all there.
  short_msg[3] = 30;  // the message claims to end before the session id length
  EXPECT_TRUE(Is(ReadClientHello(short_msg).err, ErrNotClientHello));
}

}  // namespace
}  // namespace tarsel::component::sniffer
