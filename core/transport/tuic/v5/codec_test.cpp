// TUIC version 5 commands and addresses: byte layouts, reading from streams that deliver a few
// bytes at a time, and the address constructors.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"
#include "transport/tuic/v5/command.h"

namespace tarsel::transport::tuic::v5 {
namespace {

namespace asio = boost::asio;
namespace nc = common::net::conn;
using shadowsocks::crypto::MemoryConn;
using Bytes = std::vector<uint8_t>;

// Built by hand rather than through NewAddress, so the expected bytes don't depend on the
// constructor under test. The name must fit the single length byte.
Address DomainOf(const std::string& name, uint16_t port) {
  Address a;
  a.type = kAddressDomain;
  a.addr.push_back(static_cast<uint8_t>(name.size()));
  a.addr.insert(a.addr.end(), name.begin(), name.end());
  a.port = port;
  return a;
}

Address IPv6Of(const std::string& text, uint16_t port) {
  return NewAddressAddrPort(asio::ip::make_address(text), port);
}

// Lets an expected layout be written field by field, with each part its own byte list.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Each encoder is compared with bytes written out by hand, and the length the type announces with
// the length of those bytes, so the two can't drift apart.
TEST(TuicV5Codec, CommandsHaveTheirLayout) {
  Authenticate auth;
  // The bytes 0 to 15 all differ, so a swapped or shifted uuid would show.
  for (size_t i = 0; i < 16; ++i)
    auth.uuid[i] = static_cast<uint8_t>(i);
  auth.token.fill(0xee);
  // No address is set, so the type stays none. The fields hold values that tell their bytes apart,
  // which makes a wrong order or byte order visible.
  Packet none_packet;
  none_packet.assoc_id = 0x0102;
  none_packet.pkt_id = 0x0304;
  none_packet.frag_total = 2;
  none_packet.frag_id = 1;
  none_packet.data = {'a', 'b', 'c'};
  // The fields left alone show the defaults on the wire: ids of 0, one fragment in total and
  // fragment number 0.
  Packet ipv6_packet;
  ipv6_packet.addr = IPv6Of("2001:db8::1", 53);
  Bytes heartbeat;
  AppendHeartbeat(heartbeat);

  // Head, uuid and token make 2 + 16 + 32 = 50 bytes.
  Bytes auth_want = {0x05, 0x00};
  auth_want.insert(auth_want.end(), auth.uuid.begin(), auth.uuid.end());
  auth_want.insert(auth_want.end(), 32, 0xee);

  struct Case {
    const char* name;
    Bytes got;
    size_t bytes_len;
    Bytes want;
  };
  const Case cases[] = {
      {"heartbeat", heartbeat, 2, {0x05, 0x04}},
      {"authenticate", Encode(auth), Authenticate::kBytesLen, auth_want},
      {"dissociate", Encode(Dissociate{0xabcd}), Dissociate::kBytesLen, {0x05, 0x03, 0xab, 0xcd}},
      {"connect to a domain", Encode(Connect{DomainOf("example.com", 443)}),
       Connect{DomainOf("example.com", 443)}.BytesLen(),
       Concat({{0x05, 0x01, 0x00, 0x0b},
               Bytes{'e', 'x', 'a', 'm', 'p', 'l', 'e', '.', 'c', 'o', 'm'},
               {0x01, 0xbb}})},
      {"packet with address none",
       Encode(none_packet),
       none_packet.BytesLen(),
       {0x05, 0x02, 0x01, 0x02, 0x03, 0x04, 0x02, 0x01, 0x00, 0x03, 0xff, 'a', 'b', 'c'}},
      {"packet with IPv6 and no data", Encode(ipv6_packet), ipv6_packet.BytesLen(),
       Concat({{0x05, 0x02, 0, 0, 0, 0, 1, 0, 0, 0, 0x02},
               {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
               {0x00, 0x35}})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got, c.want) << c.name;
    EXPECT_EQ(c.bytes_len, c.want.size()) << c.name;
  }
  // Ten bytes before the address, one for the type none and three of data.
  EXPECT_EQ(none_packet.BytesLen(), 14u);
  // The same ten bytes plus 1 + 16 + 2 for an IPv6 address and its port give 29.
  EXPECT_EQ(ipv6_packet.BytesLen(), kPacketOverheadBytes);
  EXPECT_EQ(kPacketOverheadBytes, 29u);
  EXPECT_EQ(kMaxFragmentPayload, 1168u);
}

// Unknown types are printed in hex without padding, so 0x05 gives "0x5". In version 5, 0xff is
// unknown too; version 4 handles it before calling this function.
TEST(TuicV5Codec, CommandTypeTexts) {
  const std::pair<uint8_t, const char*> cases[] = {
      {0x00, "Authenticate"},        {0x01, "Connect"},   {0x02, "Packet"},
      {0x03, "Dissociate"},          {0x04, "Heartbeat"}, {0x05, "UnknowCommand: 0x5"},
      {0xff, "UnknowCommand: 0xff"},
  };
  for (const auto& [type, text] : cases)
    EXPECT_EQ(CommandTypeString(type), text);
}

// Reads a command from a stream that hands out 3 bytes per read and reports what is left.
template <class T>
std::pair<Result<T>, Bytes> ReadFromStream(const Bytes& input,
                                           nc::Task<Result<T>> (*read)(nc::Conn&)) {
  asio::io_context ioc;
  // Reads of 3 bytes split most fields across reads, so a reader that expects a field to arrive
  // whole would fail.
  auto mem = std::make_shared<MemoryConn>(ioc, input, 3);
  Result<T> r = nc::RunTask(ioc, read(*mem));
  Bytes rest(64);
  // One read is enough to see a trailer of up to 3 bytes; a longer one would show in part. The
  // error is ignored and the count alone decides what is left.
  nc::IoResult left = nc::RunTask(ioc, mem->Read(rest));
  rest.resize(left.n);
  return {std::move(r), rest};
}

// A reader must stop at the end of its command, since further commands may follow on the same
// stream. Two trailing bytes reveal one that takes too much.
TEST(TuicV5Codec, StreamReadersTakeExactlyTheCommand) {
  Packet p;
  p.assoc_id = 7;
  p.pkt_id = 9;
  p.addr = DomainOf("a.example", 8080);
  // A length of 300 is 0x012c, so both bytes of the size field matter. The command has 10 + 13 +
  // 300 = 323 bytes, no multiple of 3, so a last read not limited to the command would swallow the
  // first trailer byte.
  p.data = Bytes(300, 0x5a);
  const Bytes trailer = {'!', '?'};

  auto [packet, after_packet] = ReadFromStream<Packet>(Concat({Encode(p), trailer}), ReadPacket);
  ASSERT_TRUE(packet.ok()) << packet.error().text();
  EXPECT_EQ(packet->addr, p.addr);
  EXPECT_EQ(packet->data, p.data);
  EXPECT_EQ(packet->assoc_id, 7);
  EXPECT_EQ(packet->pkt_id, 9);
  EXPECT_EQ(after_packet, trailer);

  // This command has 2 + 1 + 16 + 2 = 21 bytes, so here the end falls exactly between two reads.
  const Connect conn{IPv6Of("::1", 22)};
  auto [connect, after_connect] =
      ReadFromStream<Connect>(Concat({Encode(conn), trailer}), ReadConnect);
  ASSERT_TRUE(connect.ok()) << connect.error().text();
  EXPECT_EQ(connect->addr, conn.addr);
  EXPECT_EQ(after_connect, trailer);

  // The datagram form reads the same packet.
  Result<Packet> datagram = DecodePacket(Encode(p));
  ASSERT_TRUE(datagram.ok());
  EXPECT_EQ(datagram->data, p.data);
}

TEST(TuicV5Codec, StreamReaderFailures) {
  const Bytes packet_head = {0x05, 0x02, 0, 1, 0, 2, 1, 0, 0, 4, 0x01, 127, 0, 0, 1, 0, 53};
  struct Case {
    const char* name;
    Bytes input;
    const char* want;
  };
  // A stream that ends before the first byte gives "EOF", while one that ends inside a command
  // gives "unexpected EOF"; callers can tell a finished peer from a broken command. The last case
  // announces a name of 5 bytes and delivers 2.
  const Case cases[] = {
      {"a Packet where a Connect belongs", packet_head, "error command type: Packet"},
      {"an unknown type", {0x05, 0x09, 0x00}, "error command type: UnknowCommand: 0x9"},
      {"nothing", {}, "EOF"},
      {"cut in the address", {0x05, 0x01, 0x00, 0x05, 'a', 'b'}, "unexpected EOF"},
  };
  for (const Case& c : cases) {
    auto [r, rest] = ReadFromStream<Connect>(c.input, ReadConnect);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().text(), c.want) << c.name;
  }
  // The packet's data is read in full or not at all.
  auto [cut, rest] = ReadFromStream<Packet>(Concat({packet_head, {1, 2, 3}}), ReadPacket);
  // Three of the four announced data bytes are there. Both the stream reader and the datagram
  // decoder must refuse that rather than return a shorter packet.
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().text(), "unexpected EOF");
  EXPECT_FALSE(DecodePacket(Concat({packet_head, {1, 2, 3}})).ok());
}

TEST(TuicV5Address, DecodesEveryType) {
  // The longest name the length byte allows: 1 type byte, 1 + 255 for the name and 2 for port 80
  // make 259 bytes used and 256 stored.
  Bytes long_name = {0x00, 0xff};
  long_name.insert(long_name.end(), 255, 'n');
  long_name.insert(long_name.end(), {0x00, 0x50});
  struct Case {
    const char* name;
    Bytes input;
    uint8_t type;
    size_t addr_len;
    uint16_t port;
    size_t used;
  };
  // The last two inputs carry bytes beyond the address, which must stay out of the used count: two
  // after the type none, and 0xaa after the port of the unknown type.
  const Case cases[] = {
      {"domain of 255 bytes", long_name, kAddressDomain, 256, 80, 259},
      {"IPv4", {0x01, 10, 0, 0, 1, 0x1f, 0x90}, kAddressIPv4, 4, 8080, 7},
      {"none has no port", {0xff, 0x12, 0x34}, kAddressNone, 0, 0, 1},
      {"unknown type takes its port only", {0x05, 0x00, 0x35, 0xaa}, 0x05, 0, 53, 3},
  };
  for (const Case& c : cases) {
    Decoded<Address> d = DecodeAddress(c.input);
    ASSERT_TRUE(d.value) << c.name;
    EXPECT_EQ(d.value->type, c.type) << c.name;
    EXPECT_EQ(d.value->addr.size(), c.addr_len) << c.name;
    EXPECT_EQ(d.value->port, c.port) << c.name;
    EXPECT_EQ(d.used, c.used) << c.name;
  }
  // Version 4 has no type none: a port follows.
  Decoded<Address> v4 = DecodeAddress(Bytes{0xff, 0x12, 0x34}, AddressTypes::kWithoutNone);
  // The same three bytes that gave a lone type byte above now give port 0x1234 and are all used.
  ASSERT_TRUE(v4.value);
  EXPECT_EQ(v4.value->port, 0x1234);
  EXPECT_EQ(v4.used, 3u);
}

TEST(TuicV5Address, TextAndSocksForms) {
  struct Case {
    Address addr;
    const char* text;
    Bytes socks;
  };
  // The SOCKS bytes differ from the TUIC ones in the type byte alone. The name "a:b" is there for
  // the brackets, which keep its colon apart from the one before the port.
  const Case cases[] = {
      {DomainOf("example.com", 443), "example.com:443",
       Concat(
           {{0x03, 11}, Bytes{'e', 'x', 'a', 'm', 'p', 'l', 'e', '.', 'c', 'o', 'm'}, {1, 0xbb}})},
      {DomainOf("a:b", 1), "[a:b]:1", {0x03, 3, 'a', ':', 'b', 0, 1}},
      {NewAddressAddrPort(asio::ip::make_address("192.0.2.1"), 53),
       "192.0.2.1:53",
       {0x01, 192, 0, 2, 1, 0, 53}},
      {IPv6Of("2001:db8::1", 53), "[2001:db8::1]:53",
       Concat({{0x04, 0x20, 0x01, 0x0d, 0xb8}, Bytes(11, 0), {1, 0, 53}})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.addr.String(), c.text);
    EXPECT_EQ(c.addr.SocksAddr().bytes(), c.socks) << c.text;
  }
  // A default address has the type none, which has no SOCKS counterpart.
  EXPECT_TRUE(Address{}.SocksAddr().empty());
  EXPECT_EQ(NewAddressAddrPort(asio::ip::make_address("192.0.2.1"), 53).UDPAddr().String(),
            "192.0.2.1:53");
}

TEST(TuicV5Address, Constructors) {
  // Both a name and an IP are set, to show which of them wins.
  constant::Metadata host;
  host.Host = "example.com";
  host.DstIP = asio::ip::make_address("192.0.2.1");
  host.DstPort = 443;
  // The mapped form tells the two routes apart: metadata keeps it as IPv6, while a UDP endpoint in
  // the cases below is unmapped to IPv4.
  constant::Metadata mapped;
  mapped.DstIP = asio::ip::make_address("::ffff:192.0.2.1");
  mapped.DstPort = 80;
  constant::Metadata v4;
  v4.DstIP = asio::ip::make_address("192.0.2.1");
  v4.DstPort = 80;
  // With neither name nor IP the result is a domain with an empty name, not an error.
  constant::Metadata nothing;
  nothing.DstPort = 9;
  struct Case {
    const char* name;
    Result<Address> got;
    uint8_t type;
    std::string text;
  };
  const Case cases[] = {
      {"host wins over IP", NewAddress(host), kAddressDomain, "example.com:443"},
      {"mapped IP in metadata stays IPv6", NewAddress(mapped), kAddressIPv6,
       "[::ffff:192.0.2.1]:80"},
      {"IPv4 in metadata", NewAddress(v4), kAddressIPv4, "192.0.2.1:80"},
      {"no destination: empty name", NewAddress(nothing), kAddressDomain, ":9"},
      {"mapped UDP endpoint is unmapped",
       NewAddressNetAddr(nc::Addr::Udp(asio::ip::make_address("::ffff:10.0.0.1"), 53)),
       kAddressIPv4, "10.0.0.1:53"},
      {"domain address", NewAddressNetAddr(nc::Addr::Domain("udp", "dns.example", 53)),
       kAddressDomain, "dns.example:53"},
      {"custom text holding an IP", NewAddressNetAddr(nc::Addr::Custom("x", "[::1]:7")),
       kAddressIPv6, "[::1]:7"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.got.ok()) << c.name << ": " << c.got.error().text();
    EXPECT_EQ(c.got->type, c.type) << c.name;
    EXPECT_EQ(c.got->String(), c.text) << c.name;
  }
  // There is no port to split off, so the direct route is skipped and the metadata parser's error
  // comes back.
  EXPECT_FALSE(NewAddressNetAddr(nc::Addr::Custom("x", "no-port")).ok());
  // A name the length byte cannot describe is refused instead of sent with a wrong length.
  constant::Metadata too_long;
  // One byte above the limit; cast to the length byte, 256 would turn into 0.
  too_long.Host = std::string(256, 'a');
  Result<Address> refused = NewAddress(too_long);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kErrNameTooLong);
}

}  // namespace
}  // namespace tarsel::transport::tuic::v5
