/*
 * Pins the wire format by comparing exact bytes, written as hex, for addresses, Basic credentials
 * and UDP frames. Most checks run over tables whose rows hold an input and the expected result or
 * error text. The frame tests run the coroutines to their end on an in-memory connection, which
 * records writes and serves prepared bytes to the readers.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <string>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"
#include "transport/trusttunnel/frames.h"
#include "transport/trusttunnel/protocol.h"

namespace tarsel::transport::trusttunnel {
namespace {

namespace conn = common::net::conn;
namespace ip = boost::asio::ip;
using shadowsocks::crypto::MemoryConn;

// Two digits make one byte. The i + 1 bound drops an odd last digit instead of reading past the
// end.
std::vector<uint8_t> TunnelHexBytes(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Lower case, high digit first, to match the expected strings as plain text.
std::string TunnelHex(std::span<const uint8_t> bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::vector<uint8_t> TunnelBytes(std::string_view text) {
  return {text.begin(), text.end()};
}

TEST(TrustTunnelAddress, EncodesAndReadsBack) {
  struct Case {
    std::string written;
    std::string encoded;
    std::string read;
  };
  const Case cases[] = {
      // 0.0.0.1 collides with the IPv6 loopback and reads as it.
      {"0.0.0.1", "00000000000000000000000000000001", "::1"},
      {"0.0.0.0", "00000000000000000000000000000000", "0.0.0.0"},
      {"192.0.2.1", "000000000000000000000000c0000201", "192.0.2.1"},
      // Not the IPv4-mapped form: a mapped address stays IPv6 both ways.
      {"::ffff:192.0.2.1", "00000000000000000000ffffc0000201", "::ffff:192.0.2.1"},
      {"2001:db8::5", "20010db8000000000000000000000005", "2001:db8::5"},
      {"::1", "00000000000000000000000000000001", "::1"},
  };
  for (const auto& c : cases) {
    const Address16 encoded = EncodeAddress16(ip::make_address(c.written));
    EXPECT_EQ(TunnelHex(encoded), c.encoded) << c.written;
    EXPECT_EQ(DecodeAddress16(encoded.data()).to_string(), c.read) << c.written;
  }
}

TEST(TrustTunnelAuth, BuildsAndParsesBasicCredentials) {
  // "u:p" is the three bytes 75 3a 70, which fill one Base64 group exactly, so this value has no
  // padding.
  EXPECT_EQ(BasicAuthValue("u", "p"), "Basic dTpw");
  // Empty credentials still send the lone colon.
  EXPECT_EQ(BasicAuthValue("", ""), "Basic Og==");

  struct Case {
    std::string value;
    bool ok;
    std::string user;
    std::string password;
  };
  const Case cases[] = {
      {"Basic dTpw", true, "u", "p"},
      {"basic dTpw", true, "u", "p"},
      {"BASIC dTpw", true, "u", "p"},
      // "user:pa:ss": the password keeps its colons.
      {"Basic dXNlcjpwYTpzcw==", true, "user", "pa:ss"},
      {"Basic Og==", true, "", ""},
      {"BasicdTpw", false, "", ""},
      {"Bearer dTpw", false, "", ""},
      {"Basic", false, "", ""},
      {"", false, "", ""},
      // "nocolon"
      {"Basic bm9jb2xvbg==", false, "", ""},
      {"Basic !!!!", false, "", ""},
      // Padding is required.
      {"Basic Og", false, "", ""},
  };
  for (const auto& c : cases) {
    auto parsed = ParseBasicAuth(c.value);
    ASSERT_EQ(parsed.has_value(), c.ok) << c.value;
    // A refused value leaves parsed empty, so the dereferences below must not be reached.
    if (!c.ok) continue;
    EXPECT_EQ(parsed->user, c.user) << c.value;
    EXPECT_EQ(parsed->password, c.password) << c.value;
  }
}

// Sends one frame of each direction over the same connection and compares every byte, including
// the ignored endpoint that has to be zero.
TEST(TrustTunnelFrames, WritesTheLayoutOfEachDirection) {
  boost::asio::io_context ioc;
  auto c = std::make_shared<MemoryConn>(ioc, std::vector<uint8_t>{});
  const auto payload = TunnelBytes("abc");
  auto w = conn::RunTask(
      ioc, WriteClientFrame(*c, conn::Addr::Udp(ip::make_address("1.2.3.4"), 53), payload));
  ASSERT_FALSE(w.err) << w.err.text();
  // The count covers the payload "abc" alone, although the client frame is 50 bytes long.
  EXPECT_EQ(w.n, 3u);
  auto s = conn::RunTask(
      ioc, WriteServerFrame(*c, conn::Addr::Udp(ip::make_address("2001:db8::5"), 5353), payload));
  ASSERT_FALSE(s.err) << s.err.text();
  // Two frames must make exactly two writes, header and payload together. The assertion also
  // protects the indexing below.
  ASSERT_EQ(c->writes.size(), 2u);
  // length 37 + 6 + 3, zero source, destination, port 53, N = 6, "tarsel", payload.
  EXPECT_EQ(TunnelHex(c->writes[0]), "0000002e" + std::string(36, '0') +
                                         "000000000000000000000000010203040035" + "06" +
                                         TunnelHex(TunnelBytes("tarsel")) + "616263");
  // length 36 + 3, source, port 5353, zero destination, payload.
  EXPECT_EQ(TunnelHex(c->writes[1]),
            "00000027"
            "20010db8000000000000000000000005"
            "14e9" +
                std::string(36, '0') + "616263");
}

// A domain name has no 16-byte form. The empty write list shows that both writers refuse it before
// a byte goes out, so the stream stays at a frame boundary.
TEST(TrustTunnelFrames, NameDestinationIsRefusedUnwritten) {
  boost::asio::io_context ioc;
  auto c = std::make_shared<MemoryConn>(ioc, std::vector<uint8_t>{});
  const auto payload = TunnelBytes("x");
  const conn::Addr name = conn::Addr::Domain("udp", "example.com", 53);
  auto w = conn::RunTask(ioc, WriteClientFrame(*c, name, payload));
  EXPECT_EQ(w.err.text(), "only support IP");
  auto s = conn::RunTask(ioc, WriteServerFrame(*c, name, payload));
  EXPECT_EQ(s.err.text(), "only support IP");
  EXPECT_TRUE(c->writes.empty());
}

// Frames as they arrive, read by the side that receives them.
TEST(TrustTunnelFrames, ReadsFramesAndRefusesBadOnes) {
  // Counted in hex digits: 32 digits are a 16-byte address, 36 digits an address with its port.
  const std::string zero16(32, '0');
  const std::string zero18(36, '0');
  // A row with an err expects exactly that text, and its payload and addr are not compared. The
  // room is the size of the buffer offered to the reader.
  struct Case {
    const char* name;
    bool client_frame;  // read by the server
    std::string hex;
    size_t room;
    std::string err;
    std::string payload;
    std::string addr;
  };
  // The first eight digits are the length. For a server frame 0x26 is 38, two payload bytes after
  // the fixed 36; 0x23 is 35, one below the minimum; 0x29 is 41, five payload bytes, which
  // overflow a room of 4 or run out after two. For a client frame 0x2d is 45, that is 37 + 6 + 2.
  // 0x2a is 42: too short with a six-byte name, but five payload bytes with none.
  const Case cases[] = {
      {"server frame", false,
       "00000026" + std::string(24, '0') + "c0000201" + "0035" + zero18 + "6869", 64, "", "hi",
       "192.0.2.1:53"},
      {"server frame of 0.0.0.1", false,
       "00000024" + std::string(24, '0') + "00000001" + "0035" + zero18, 64, "", "", "[::1]:53"},
      {"server frame of zero address", false, "00000024" + zero16 + "0007" + zero18, 64, "", "",
       "0.0.0.0:7"},
      {"server frame too short", false, "00000023" + zero16 + "0000" + zero18, 64,
       "invalid udp length: 35", "", ""},
      {"server frame over the room", false, "00000029" + zero16 + "0000" + zero18 + "6162636465", 4,
       "short buffer", "", ""},
      {"server frame cut short", false, "00000029" + zero16 + "0000" + zero18 + "6162", 64,
       "unexpected EOF", "", ""},
      {"client frame with name", true,
       "0000002d" + zero18 + std::string(24, '0') + "0a000001" + "0035" + "06" +
           TunnelHex(TunnelBytes("tarsel")) + "6869",
       64, "", "hi", "10.0.0.1:53"},
      // N = 0: the payload follows byte 40 directly.
      {"client frame without name", true,
       "00000027" + zero18 + std::string(24, '0') + "0a000001" + "0035" + "00" + "6869", 64, "",
       "hi", "10.0.0.1:53"},
      {"client frame empty", true, "00000025" + zero18 + zero16 + "0000" + "00", 64, "", "",
       "0.0.0.0:0"},
      {"client frame length under name", true,
       "0000002a" + zero18 + zero16 + "0000" + "06" + TunnelHex(TunnelBytes("tarsel")), 64,
       "invalid udp length: 42", "", ""},
      {"client frame over the room", true,
       "0000002a" + zero18 + zero16 + "0000" + "00" + "6162636465", 4, "short buffer", "", ""},
      {"client frame cut in the header", true, "00000025" + zero18, 64, "unexpected EOF", "", ""},
  };
  for (const auto& c : cases) {
    // Each row gets its own context and connection, since a failed read stops inside a frame and
    // would upset the next row.
    boost::asio::io_context ioc;
    // The 7 is the size of the connection's reads, so a 40-byte header takes at least six of them
    // and the readers have to join the pieces.
    auto mem = std::make_shared<MemoryConn>(ioc, TunnelHexBytes(c.hex), 7);
    std::vector<uint8_t> room(c.room);
    auto r = conn::RunTask(
        ioc, c.client_frame ? ReadClientFrame(*mem, room) : ReadServerFrame(*mem, room));
    // Failing rows are done once the text matches; the remaining checks need a successful result.
    if (!c.err.empty()) {
      EXPECT_EQ(r.err.text(), c.err) << c.name;
      continue;
    }
    ASSERT_FALSE(r.err) << c.name << ": " << r.err.text();
    // Only the first r.n bytes belong to the datagram; the rest of the room is filler from the
    // vector.
    EXPECT_EQ(std::string(room.begin(), room.begin() + static_cast<ptrdiff_t>(r.n)), c.payload)
        << c.name;
    EXPECT_EQ(r.addr.String(), c.addr) << c.name;
    // Both readers build the endpoint with Addr::Udp, so the network name has to be the same for
    // either direction.
    EXPECT_EQ(r.addr.Network(), "udp") << c.name;
  }
}

}  // namespace
}  // namespace tarsel::transport::trusttunnel
