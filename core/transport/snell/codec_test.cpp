// The key derivation, the request and reply heads and the datagram codec.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <string>

#include "common/net/conn/run_for_test.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"
#include "transport/shadowsocks/shadowaead/conn.h"
#include "transport/snell/cipher.h"
#include "transport/snell/header.h"
#include "transport/snell/udp_packet.h"

namespace tarsel::transport::snell {
namespace {

namespace conn = common::net::conn;
using shadowsocks::crypto::MemoryConn;

std::vector<uint8_t> CodecBytes(std::string_view s) {
  return {s.begin(), s.end()};
}

std::string Hex(std::span<const uint8_t> b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t x : b) {
    // High nibble first, so 0x0b gives "0b" and the strings read in wire order.
    s.push_back(kDigits[x >> 4]);
    s.push_back(kDigits[x & 15]);
  }
  return s;
}

// Compares with a value computed outside this code. A round trip could not notice a changed time
// cost, memory size or Argon2 variant, because both ends would still derive the same key as each
// other.
TEST(SnellKdf, MatchesTheArgon2ReferenceTool) {
  // echo -n snell-psk | argon2 0123456789abcdef -id -t 3 -k 8 -p 1 -l 32 -r
  const auto psk = CodecBytes("snell-psk");
  const auto salt = CodecBytes("0123456789abcdef");
  EXPECT_EQ(Hex(Kdf(psk, salt)),
            "349d4c947c99fecdc0c1a9de0163c6383a12505138486e369633c2b1767822b2");
}

// Runs one message through writer and reader for each cipher. The sizes are checked as well,
// because the chunk stream learns the key and salt length from the cipher object.
TEST(SnellCipher, EachVersionCarriesBytesThroughTheChunkStream) {
  struct Case {
    const char* name;
    shadowsocks::shadowaead::CipherPtr (*make)(std::span<const uint8_t>);
    size_t key;
  };
  const Case cases[] = {{"v1 chacha20-poly1305", NewChacha20Poly1305, 32},
                        {"v2/v3 aes-128-gcm", NewAes128Gcm, 16}};
  const auto psk = CodecBytes("secret");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cipher = c.make(psk);
    EXPECT_EQ(cipher->KeySize(), c.key);
    EXPECT_EQ(cipher->SaltSize(), 16u);
    boost::asio::io_context ioc;
    // The sink collects what the writer sends; those recorded bytes become the input of both
    // readers below.
    auto sink = std::make_shared<MemoryConn>(ioc, std::vector<uint8_t>{});
    auto writer = shadowsocks::shadowaead::NewConn(sink, cipher);
    const auto msg = CodecBytes("hello through snell");
    EXPECT_FALSE(conn::RunTask(ioc, writer->Write(msg)).err);
    // Each reader gets its own connection over a copy of the wire bytes, so the failing reader
    // cannot use up input that the good one needs.
    auto source = std::make_shared<MemoryConn>(ioc, sink->Written());
    // A reader with another psk fails; with the same psk it reads the message.
    auto wrong = shadowsocks::shadowaead::NewConn(
        std::make_shared<MemoryConn>(ioc, sink->Written()), c.make(CodecBytes("other")));
    // 64 bytes leave room for the whole 19-byte message, so a single Read is expected to return
    // all of it.
    std::vector<uint8_t> buf(64);
    EXPECT_TRUE(conn::RunTask(ioc, wrong->Read(buf)).err);
    auto reader = shadowsocks::shadowaead::NewConn(source, c.make(psk));
    auto r = conn::RunTask(ioc, reader->Read(buf));
    ASSERT_FALSE(r.err) << r.err.text();
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.n)), msg);
  }
}

// Pins the exact bytes of the connect header. For "example.com" and port 443 they are 01, the
// command, 00, the length 0b (11), the host and 01bb. Version 2 yields command 05 even with reuse
// false, while versions 3 and 4 follow the flag.
TEST(SnellHeader, ConnectHeaders) {
  struct Case {
    std::string host;
    int version;
    bool reuse;
    std::string want;  // hex, or the error text
  };
  // The last three rows walk the limits of the one-byte host length: 0 is refused, 255 is the
  // largest accepted and 256 is refused.
  const Case cases[] = {
      {"example.com", 1, false,
       "0101000b"
       "6578616d706c652e636f6d01bb"},
      {"example.com", 2, false,
       "0105000b"
       "6578616d706c652e636f6d01bb"},
      {"10.0.0.1", 4, true,
       "01050008"
       "31302e302e302e3101bb"},
      {"10.0.0.1", 3, false,
       "01010008"
       "31302e302e302e3101bb"},
      {"", 1, false, "snell host length invalid"},
      {std::string(255, 'a'), 1, false, "ok"},
      {std::string(256, 'a'), 1, false, "snell host length invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host.substr(0, 20));
    auto h = ConnectHeader(c.host, 443, c.version, c.reuse);
    if (!h) {
      EXPECT_EQ(h.error().text(), c.want);
      continue;
    }
    if (c.want == "ok") {
      // The 6 bytes around the host are the four in front of it and the two of the port, so the
      // longest header has 261 bytes. Its length byte sits at index 3.
      EXPECT_EQ(h->size(), 6 + c.host.size());
      EXPECT_EQ((*h)[3], 255);
    } else {
      EXPECT_EQ(Hex(*h), c.want);
    }
  }
}

TEST(SnellHeader, UdpHeaderNeedsVersionThree) {
  boost::asio::io_context ioc;
  for (int version : {1, 2, 3, 4}) {
    auto sink = std::make_shared<MemoryConn>(ioc, std::vector<uint8_t>{});
    Error err = conn::RunTask(ioc, WriteUdpHeader(*sink, version));
    if (version < 3) {
      // The version is checked before anything is sent, so a refused call leaves the stream
      // unused; the empty write list proves it.
      EXPECT_EQ(err.text(), "unsupport UDP version");
      EXPECT_TRUE(sink->writes.empty());
    } else {
      EXPECT_FALSE(err);
      // One write, not three: the header must leave as a unit.
      ASSERT_EQ(sink->writes.size(), 1u);
      EXPECT_EQ(Hex(sink->writes[0]), "010600");
    }
  }
}

// Feeds ReadReply the server's bytes and compares the error text. The byte after the ready reply
// is stream data, which ReadReply does not ask for.
TEST(SnellHeader, Replies) {
  struct Case {
    const char* name;
    std::vector<uint8_t> wire;
    std::string want;  // empty: no error
  };
  // The two end-of-input cases differ: with no byte at all the read reports "EOF", while one
  // message byte of the promised three gives "unexpected EOF". The byte 0x01 equals kReplyPong,
  // and ReadReply refuses it like other unexpected values.
  const Case cases[] = {
      {"ready", {0x00, 'x'}, ""},
      {"error", {0x02, 7, 3, 'b', 'a', 'd'}, "server reported code: 7, message: bad"},
      {"error without message", {0x02, 101, 0}, "server reported code: 101, message: "},
      {"other byte", {0x01}, "command not support"},
      {"nothing", {}, "EOF"},
      {"cut message", {0x02, 7, 3, 'b'}, "unexpected EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context ioc;
    MemoryConn source(ioc, c.wire, 1);
    Error err = conn::RunTask(ioc, ReadReply(source));
    EXPECT_EQ(err ? err.text() : "", c.want);
  }
}

TEST(SnellHeader, ErrorReplyCutsTheMessage) {
  // Code 101 is 0x65 and the ten characters of the message give length 0x0a.
  EXPECT_EQ(Hex(ErrorReply(101, "Remote EOF")), "02650a52656d6f746520454f46");
  // The length byte must match the cut message: 300 characters become 255, giving 258 bytes with
  // the three in front.
  const auto long_reply = ErrorReply(1, std::string(300, 'm'));
  EXPECT_EQ(long_reply.size(), 3u + 255u);
  EXPECT_EQ(long_reply[2], 255);
}

// Turns an address with a leading kind byte (1 IPv4, 3 domain, 4 IPv6) into a request datagram. A
// domain's length takes the second byte; for an IP that byte is 0 and the IP version, 4 or 6,
// follows. A domain of length zero would therefore look like an IP, and it is refused.
TEST(SnellUdp, Requests) {
  struct Case {
    const char* name;
    std::vector<uint8_t> addr;
    size_t payload;
    std::string want;  // hex of the head, or the error text
  };
  // The size limit covers head and payload together. The IPv4 head has 9 bytes, so 16374 bytes of
  // payload make 16383 and pass, while 16375 make 16384 and fail.
  const Case cases[] = {
      {"ipv4", {0x01, 10, 0, 0, 1, 0, 53}, 1, "0100040a0000010035"},
      {"domain",
       {0x03, 3, 'a', 'b', 'c', 0, 53},
       1,
       "0103616263"
       "0035"},
      {"ipv6",
       {0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 53},
       1,
       "010006000000000000000000000000000000010035"},
      {"ipv4 largest payload", {0x01, 10, 0, 0, 1, 0, 53}, 16374, "0100040a0000010035"},
      {"ipv4 payload too large", {0x01, 10, 0, 0, 1, 0, 53}, 16375, "snell UDP payload too large"},
      {"empty address", {}, 1, "snell UDP address too large"},
      {"unknown kind", {0x05, 1, 2}, 1, "snell UDP address too large"},
      {"short ipv4", {0x01, 10, 0}, 1, "snell UDP address invalid"},
      {"short domain", {0x03, 3, 'a'}, 1, "snell UDP address invalid"},
      {"empty domain", {0x03, 0, 0, 53}, 1, "snell UDP address invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> payload(c.payload, 0x5a);
    auto d = UdpRequest(c.addr, payload);
    if (!d) {
      EXPECT_EQ(d.error().text(), c.want);
      continue;
    }
    // Two hex digits stand for one byte, so half the string's length is the head's size.
    const size_t head = c.want.size() / 2;
    ASSERT_EQ(d->size(), head + c.payload);
    EXPECT_EQ(Hex(std::span(*d).first(head)), c.want);
    // What the client writes the server reads back.
    auto parsed = ParseUdpRequest(*d);
    ASSERT_TRUE(parsed.ok()) << parsed.error().text();
    EXPECT_EQ(parsed->port, 53);
    EXPECT_EQ(parsed->payload.size(), c.payload);
  }
}

// Feeds hand-written datagrams to the parser, including ones UdpRequest would not produce. A
// result carries either a domain or an IP, which is why one side of the "|" in the expected text
// is empty.
TEST(SnellUdp, ServerParsesRequests) {
  struct Case {
    const char* name;
    std::vector<uint8_t> d;
    std::string want;  // "domain|ip port payload-length", or the error text
  };
  const Case cases[] = {
      {"ipv4 without payload", {1, 0, 4, 1, 2, 3, 4, 0, 80}, "|1.2.3.4 80 0"},
      {"domain", {1, 1, 'x', 0, 80, 9}, "x| 80 1"},
      {"domain without payload", {1, 1, 'x', 0, 80}, "snell invalid UDP domain request"},
      {"mapped ipv6",
       {1, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1, 0, 53, 7},
       "|10.0.0.1 53 1"},
      {"ipv6",
       {1, 0, 6, 0x20, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 53},
       "|2001::1 53 0"},
      {"short", {1}, "snell invalid UDP request"},
      {"wrong command", {2, 0, 4}, "snell invalid UDP request"},
      {"no kind", {1, 0}, "snell invalid UDP IP request"},
      {"short ipv4", {1, 0, 4, 1, 2, 3, 4, 0}, "snell invalid UDP IPv4 request"},
      {"short ipv6", {1, 0, 6, 1, 2}, "snell invalid UDP IPv6 request"},
      {"unknown kind", {1, 0, 5, 1}, "snell invalid UDP address type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ParseUdpRequest(c.d);
    if (!r) {
      EXPECT_EQ(r.error().text(), c.want);
      continue;
    }
    // r->ip is tested before use, since it is unset for a domain request.
    const std::string got = r->domain + "|" + (r->ip ? r->ip->to_string() : "") + " " +
                            std::to_string(r->port) + " " + std::to_string(r->payload.size());
    EXPECT_EQ(got, c.want);
  }
}

TEST(SnellUdp, Responses) {
  const std::vector<uint8_t> payload = {9, 8, 7};
  auto v4 = UdpResponse(boost::asio::ip::make_address("1.2.3.4"), 53, payload);
  ASSERT_TRUE(v4.ok());
  EXPECT_EQ(Hex(*v4),
            "040102030400350908"
            "07");
  // IPv6 is checked by a round trip through ParseUdpResponse, which also covers the parser's
  // accepting path.
  auto v6 = UdpResponse(boost::asio::ip::make_address("::1"), 53, payload);
  ASSERT_TRUE(v6.ok());
  auto back = ParseUdpResponse(*v6);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->source.to_string(), "::1");
  EXPECT_EQ(back->port, 53);
  EXPECT_EQ(std::vector<uint8_t>(back->payload.begin(), back->payload.end()), payload);
  // A response that would not fit one chunk is refused rather than split.
  EXPECT_TRUE(
      UdpResponse(boost::asio::ip::make_address("1.2.3.4"), 53, std::vector<uint8_t>(16383 - 7, 0))
          .ok());
  // One payload byte more than above: 7 + 16377 is 16384, just over the 16383 that fit.
  EXPECT_EQ(
      UdpResponse(boost::asio::ip::make_address("1.2.3.4"), 53, std::vector<uint8_t>(16383 - 6, 0))
          .error()
          .text(),
      "snell UDP datagram too large");

  struct Bad {
    std::vector<uint8_t> d;
    const char* want;
  };
  // The second row has 6 bytes, one short of the IPv4 head. The last has 8, enough for that head,
  // so its version byte 5 is what gets it refused.
  const Bad bad[] = {{{}, "insufficient UDP length"},
                     {{4, 1, 2, 3, 4, 0}, "insufficient UDP length"},
                     {{6, 1, 2, 3}, "insufficient UDP length"},
                     {{5, 1, 2, 3, 4, 5, 6, 7}, "ip version invalid"}};
  for (const Bad& b : bad)
    EXPECT_EQ(ParseUdpResponse(b.d).error().text(), b.want);
}

}  // namespace
}  // namespace tarsel::transport::snell
