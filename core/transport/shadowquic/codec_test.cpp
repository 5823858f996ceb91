// The ShadowQUIC records byte for byte, the readers on streams that deliver one byte at a time,
// and the version names.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "component/quic_wire/version.h"
#include "transport/shadowquic/codec.h"
#include "transport/shadowquic/quic_version.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"

namespace tarsel::transport::shadowquic {
namespace {

namespace asio = boost::asio;
using shadowsocks::crypto::MemoryConn;

// The parse result is dereferenced unchecked, so callers must pass text that parses.
Addr SqAddr(const std::string& hostport) {
  return *socks5::ParseAddr(hostport);
}

// Compares encoder output with bytes written out by hand, so that a change of field order, width
// or byte order shows up even if encoder and reader were changed alike.
TEST(ShadowQuicCodec, RecordsHaveTheirLayout) {
  const Bytes payload = {'h', 'i'};
  struct Case {
    const char* name;
    Bytes got;
    Bytes want;
  };
  // The numbers can be checked by hand: port 443 is 01 BB, rate 50000000 is 02 FA F0 80, rate
  // 20000000 is 01 31 2D 00, and MTU 1252 is 04 E4. The stats case uses an RTT of 1.5 because a
  // double holds it exactly. The error result with code 0 is given a message to show that it
  // leaves no trace in the output.
  const Case cases[] = {
      {"tcp request",
       *EncodeRequest(kCommandTcp, SqAddr("10.0.0.1:80")),
       {0x01, 0x01, 0x0A, 0x00, 0x00, 0x01, 0x00, 0x50}},
      {"datagram association",
       *EncodeRequest(kCommandUdpDatagram, UnspecifiedAddr()),
       {0x03, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"stream association",
       *EncodeRequest(kCommandUdpStream, UnspecifiedAddr()),
       {0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"domain request",
       *EncodeRequest(kCommandTcp, SqAddr("a.io:443")),
       {0x01, 0x03, 0x04, 'a', '.', 'i', 'o', 0x01, 0xBB}},
      {"udp control",
       *EncodeUDPControl(SqAddr("[::1]:53"), 0x0102),
       {0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x00, 0x35, 0x01, 0x02}},
      {"stream header", EncodeUint16(7), {0x00, 0x07}},
      {"stream payload", *EncodePacketStreamPayload(payload), {0x00, 0x02, 'h', 'i'}},
      {"datagram", EncodeDatagram(0xBEEF, payload), {0xBE, 0xEF, 'h', 'i'}},
      {"error result", EncodeErrorResult(0, "ignored"), {0x01, 0x00}},
      {"error result with text",
       EncodeErrorResult(0xFF, "no"),
       {0x01, 0xFF, 0x00, 0x00, 0x00, 0x02, 'n', 'o'}},
      {"brutal request", EncodeBrutalRequest(50000000), {0xFF, 't',  'a',  'r',  's',  'e',  'l',
                                                         0x00, 0x01, 0x01, 0x00, 0x00, 0x08, 0,
                                                         0,    0,    0,    0x02, 0xFA, 0xF0, 0x80}},
      {"brutal response fell back",
       EncodeBrutalResponse(20000000, true),
       {0x01, 0x01, 0x00, 0x08, 0, 0, 0, 0, 0x01, 0x31, 0x2D, 0x00}},
      {"stats result",
       EncodeConnStatsResult(3, 9, 1252, 1.5),
       {0x00, 0, 0, 0, 26, 0,    0,    0, 0, 0, 0, 0, 3, 0,    0,   0,
        0,    0, 0, 0, 9,  0x3F, 0xF8, 0, 0, 0, 0, 0, 0, 0x04, 0xE4}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got, c.want) << c.name;
  }
  // The rate has a fixed width, so a small rate gives the same size as a large one.
  EXPECT_EQ(EncodeBrutalRequest(1).size(), 21u);
}

// Covers the inputs for which an encoder returns an error in place of a record. A
// default-constructed Addr is the empty address here.
TEST(ShadowQuicCodec, RefusesWhatCannotBeWritten) {
  EXPECT_EQ(EncodeRequest(kCommandTcp, Addr()).error().text(), "shadowquic: invalid address");
  EXPECT_EQ(EncodeUDPControl(Addr(), 1).error().text(), "shadowquic: invalid address");
  // One byte more than a 16-bit length can express; the last check takes one byte off the same
  // buffer and must succeed, which pins the limit from both sides.
  const Bytes big(65536, 0);
  EXPECT_EQ(EncodePacketStreamPayload(big).error().text(), "shadowquic: packet too large");
  EXPECT_TRUE(EncodePacketStreamPayload(std::span(big).first(65535)).ok());
}

TEST(ShadowQuicCodec, DatagramsSplitIntoIdAndPayload) {
  // One byte cannot hold the id, while two bytes are an id with an empty payload and must be
  // accepted.
  const Bytes one = {0x01};
  EXPECT_EQ(DecodeDatagram(one).error().text(), "shadowquic: invalid datagram");
  const Bytes bare = {0x00, 0x05};
  auto d = DecodeDatagram(bare);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->id, 5);
  EXPECT_TRUE(d->payload.empty());
}

// Three records of different kinds lie back to back on one connection. Each reader must therefore
// consume its own bytes exactly, as one byte too many or too few would shift the records after it.
TEST(ShadowQuicCodec, ReadersTakeRecordsByteByByte) {
  asio::io_context ioc;
  Bytes input = *EncodeUDPControl(SqAddr("example.com:53"), 0x0A0B);
  // The opcode is spelled out as bytes, not taken from the constant, so the comparison below also
  // checks the constant's byte order.
  input.insert(input.end(), {'t', 'a', 'r', 's', 'e', 'l', 0x00, 0x01});
  const Bytes frame = EncodeBrutalResponse(123456789, true);
  input.insert(input.end(), frame.begin(), frame.end());
  // With reads of one byte, each field of several bytes has to be put together from several reads.
  MemoryConn c(ioc, input, 1);
  auto control = nc::RunTask(ioc, ReadUDPControl(c));
  ASSERT_TRUE(control.ok());
  EXPECT_EQ(control->addr.String(), "example.com:53");
  EXPECT_EQ(control->id, 0x0A0B);
  auto opcode = nc::RunTask(ioc, ReadExtensionOpcode(c));
  ASSERT_TRUE(opcode.ok());
  EXPECT_EQ(*opcode, kOpcodeBrutal);
  auto brutal = nc::RunTask(ioc, ReadBrutalFrame(c));
  ASSERT_TRUE(brutal.ok());
  EXPECT_EQ(brutal->rate, 123456789u);
  EXPECT_TRUE(brutal->fell_back);
}

TEST(ShadowQuicCodec, BrutalFramesAreChecked) {
  // Builds a frame whose length field matches its body. The first seven bytes are 0 and the eighth
  // is 7 + 1 = 8, so the rate reads as 8; later bytes are 9, 10 and so on, and would change the
  // rate if the reader took them in.
  auto frame = [](uint8_t version, uint16_t length) {
    Bytes b = {version, 0x00, uint8_t(length >> 8), uint8_t(length)};
    for (uint16_t i = 0; i < length; ++i)
      b.push_back(i < 7 ? 0 : uint8_t(i + 1));
    return b;
  };
  struct Case {
    const char* name;
    Bytes input;
    std::string error;  // empty: rate 8
  };
  // Lengths 7 and 65 lie just outside the accepted range and 64 is its upper end. The version 2
  // frame has a valid length, so the version is the only thing that can refuse it.
  const Case cases[] = {
      {"length 7", frame(1, 7), "shadowquic: invalid brutal negotiation"},
      {"length 65", frame(1, 65), "shadowquic: invalid brutal negotiation"},
      {"version 2", frame(2, 8), "shadowquic: unsupported brutal negotiation version"},
      {"length 16, the tail ignored", frame(1, 16), ""},
      {"length 64", frame(1, 64), ""},
  };
  for (const Case& c : cases) {
    // A new context and connection for each case, so bytes left unread by a refused frame cannot
    // reach the next one.
    asio::io_context ioc;
    MemoryConn conn(ioc, c.input);
    auto got = nc::RunTask(ioc, ReadBrutalFrame(conn));
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().text();
      EXPECT_EQ(got->rate, 8u) << c.name;
    } else {
      EXPECT_EQ(got.error().text(), c.error) << c.name;
    }
  }
}

// Takes addresses to SOCKS form and back: an IP by its binary form, a domain by its text, and two
// that must fail.
TEST(ShadowQuicCodec, NetworkAddressesConvert) {
  auto v4 = AddrFromNetAddr(nc::Addr::Udp(asio::ip::make_address("1.2.3.4"), 53));
  ASSERT_TRUE(v4.ok());
  EXPECT_EQ(v4->bytes(), (Bytes{0x01, 1, 2, 3, 4, 0x00, 0x35}));
  // A null address gives the bare error, whereas text that does not parse is appended to it, as
  // the custom address below shows.
  EXPECT_EQ(AddrFromNetAddr(nc::Addr()).error().text(), "shadowquic: invalid address");
  auto domain = AddrFromNetAddr(nc::Addr::Domain("udp", "dns.test", 53));
  ASSERT_TRUE(domain.ok());
  EXPECT_EQ(domain->String(), "dns.test:53");
  EXPECT_EQ(AddrFromNetAddr(nc::Addr::Custom("x", "not an address")).error().text(),
            "shadowquic: invalid address: not an address");

  // The way back reuses the results from above, so it shows that neither the port nor the host
  // name is lost on the round trip.
  const nc::Addr back_v4 = AddrToNetAddr(*v4);
  EXPECT_EQ(back_v4.Network(), "udp");
  EXPECT_EQ(back_v4.String(), "1.2.3.4:53");
  const nc::Addr back_domain = AddrToNetAddr(*domain);
  EXPECT_EQ(back_domain.Network(), "udp");
  EXPECT_EQ(back_domain.String(), "dns.test:53");
}

// Names are matched without regard to case, outer spaces or the separator after "rfc", and aliases
// of one version collapse into a single entry.
TEST(ShadowQuicVersions, NamesParse) {
  namespace qw = component::quic_wire;
  struct Case {
    std::vector<std::string> names;
    std::vector<uint32_t> want;
    std::string error;
  };
  // In the first case "1" repeats " V1 " and adds nothing, so two versions result from three
  // names. An empty list is valid and gives an empty result. One unknown name fails the whole list
  // even after a valid one, and the error quotes it as written, spaces included.
  const Case cases[] = {
      {{" V1 ", "RFC_9369", "1"}, {qw::kVersion1, qw::kVersion2}, ""},
      {{"rfc9000", "rfc-9000", "v2", "2", "rfc9369", "rfc-9369"},
       {qw::kVersion1, qw::kVersion2},
       ""},
      {{}, {}, ""},
      {{"v1", " draft-29 "}, {}, "unsupported QUIC version \" draft-29 \" (supported: v1, v2)"},
      {{"v3"}, {}, "unsupported QUIC version \"v3\" (supported: v1, v2)"},
  };
  for (const Case& c : cases) {
    auto got = ParseQUICVersions(c.names);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().text();
      EXPECT_EQ(*got, c.want);
    } else {
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
  // The default is version 1 alone, although the parser also knows version 2.
  EXPECT_EQ(DefaultQUICVersions(), std::vector<uint32_t>{qw::kVersion1});
}

}  // namespace
}  // namespace tarsel::transport::shadowquic
