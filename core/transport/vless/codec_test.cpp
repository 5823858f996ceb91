// The VLESS request and response headers, the client stream, the datagram framing and the
// packet-address encoding, on in-memory streams.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <string>

#include "common/net/conn/run_for_test.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"
#include "transport/vless/addons.h"
#include "transport/vless/client_conn.h"
#include "transport/vless/header.h"
#include "transport/vless/packet.h"
#include "transport/vless/packet_addr.h"
#include "transport/vless/xudp.h"

namespace tarsel::transport::vless {
namespace {

namespace asio = boost::asio;
namespace conn = common::net::conn;
using shadowsocks::crypto::MemoryConn;
using Bytes = std::vector<uint8_t>;

const UserID kId = {0xb8, 0x31, 0x38, 0x1d, 0x63, 0x24, 0x4d, 0x53,
                    0xad, 0x4f, 0x8c, 0xda, 0x48, 0xb3, 0x08, 0x11};

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes Text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}
Bytes IdBytes() {
  return Bytes(kId.begin(), kId.end());
}

DstAddr Domain(std::string_view host, uint16_t port) {
  return *DstFromDomain(host, port);
}
DstAddr WithMux(DstAddr d) {
  d.UDP = true;
  d.Mux = true;
  return d;
}
DstAddr WithUDP(DstAddr d) {
  d.UDP = true;
  return d;
}

TEST(VlessRequest, EncodesEachCommandAndAddressForm) {
  const Bytes vision = Cat({{0x0A, 0x10}, Text(kFlowVision)});
  struct Case {
    const char* name;
    Bytes addons;
    DstAddr dst;
    Bytes after_id;           // everything after the 16 id bytes, payload "hi" included
    std::string destination;  // as the server reads it
  };
  const Case cases[] = {
      {"tcp ipv4, no flow",
       {},
       DstFromIP(asio::ip::make_address("10.0.0.1"), 80),
       Cat({{0, 1, 0x00, 0x50, 1, 10, 0, 0, 1}, Text("hi")}),
       "10.0.0.1:80"},
      {"flow adds 18 bytes of addons", vision, DstFromIP(asio::ip::make_address("10.0.0.1"), 80),
       Cat({{18}, vision, {1, 0x00, 0x50, 1, 10, 0, 0, 1}, Text("hi")}), "10.0.0.1:80"},
      {"11-byte host name, port 443",
       {},
       Domain("example.com", 443),
       Cat({{0, 1, 0x01, 0xBB, 2, 0x0B}, Text("example.com"), Text("hi")}),
       "example.com:443"},
      {"ipv4-mapped ipv6 stays ipv6",
       {},
       DstFromIP(asio::ip::make_address("::ffff:1.2.3.4"), 53),
       Cat({{0, 1, 0, 53, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4}, Text("hi")}),
       "1.2.3.4:53"},
      {"udp",
       {},
       WithUDP(DstFromIP(asio::ip::make_address("127.0.0.1"), 53)),
       Cat({{0, 2, 0, 53, 1, 127, 0, 0, 1}, Text("hi")}),
       "127.0.0.1:53"},
      {"xudp ends the header at the command",
       {},
       WithMux(Domain("ignored", 1)),
       Cat({{0, 3}, Text("hi")}),
       ":"},  // no destination
  };
  for (const Case& c : cases) {
    const Bytes got = EncodeRequest(kId, c.addons, c.dst, Text("hi"));
    EXPECT_EQ(got, Cat({{0}, IdBytes(), c.after_id})) << c.name;

    // The server reads back what the client wrote, and nothing of the payload.
    asio::io_context ioc;
    auto mem = std::make_shared<MemoryConn>(ioc, got, 3);
    Result<Request> r = conn::RunTask(ioc, ReadRequest(*mem));
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().text();
    EXPECT_EQ(r->id, kId) << c.name;
    EXPECT_EQ(r->addons.Flow, c.addons.empty() ? "" : kFlowVision) << c.name;
    EXPECT_EQ(r->command, c.dst.Mux ? kCommandMux : c.dst.UDP ? kCommandUDP : kCommandTCP);
    EXPECT_EQ(r->destination.String(), c.destination) << c.name;
    Bytes rest(2);
    auto tail = conn::RunTask(ioc, mem->Read(rest));
    EXPECT_EQ(tail.n, 2u) << c.name;
    EXPECT_EQ(rest, Text("hi")) << c.name;
  }
}

TEST(VlessRequest, NamesAbove255BytesAreRefused) {
  EXPECT_TRUE(DstFromDomain(std::string(255, 'a'), 1).ok());
  Result<DstAddr> d = DstFromDomain(std::string(256, 'a'), 1);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().text(), "vless: domain name longer than 255 bytes");
}

TEST(VlessRequest, ServerRefusesBrokenRequests) {
  struct Case {
    const char* name;
    Bytes input;
    std::string error;
  };
  const Case cases[] = {
      {"version 1", Cat({{1}, IdBytes(), {0, 1, 0, 80, 1, 1, 2, 3, 4}}), "unknown version: 1"},
      {"address type 4", Cat({{0}, IdBytes(), {0, 1, 0, 80, 4, 1, 2, 3, 4}}),
       "unknown address type: 4"},
      {"addons that are not protobuf", Cat({{0}, IdBytes(), {2, 0x0A, 0x05, 1, 0, 80}}),
       "malformed vless addons"},
      {"ends inside the address", Cat({{0}, IdBytes(), {0, 1, 0, 80, 1, 1, 2}}), "unexpected EOF"},
      {"ends inside the id", Bytes{0, 1, 2}, "unexpected EOF"},
  };
  for (const Case& c : cases) {
    asio::io_context ioc;
    auto mem = std::make_shared<MemoryConn>(ioc, c.input);
    Result<Request> r = conn::RunTask(ioc, ReadRequest(*mem));
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().text(), c.error) << c.name;
  }
}

TEST(VlessAddons, DecodesKnownFieldsAndSkipsUnknownOnes) {
  const Bytes encoded = *EncodeAddons({kFlowVision, ""});
  EXPECT_EQ(encoded, Cat({{0x0A, 0x10}, Text(kFlowVision)}));
  EXPECT_TRUE(EncodeAddons({}).value().empty());
  // Unknown varint field 3 and 32-bit field 4 around a seed.
  const Bytes with_unknown = Cat({{0x18, 0x96, 0x01, 0x12, 0x02, 'x', 'y', 0x25, 1, 2, 3, 4}});
  Result<Addons> a = DecodeAddons(with_unknown);
  ASSERT_TRUE(a.ok()) << a.error().text();
  EXPECT_EQ(a->Seed, "xy");
  EXPECT_EQ(a->Flow, "");
  for (const Bytes& bad : {Bytes{0x0A, 0x05, 'a'}, Bytes{0x0F}, Bytes{0x18, 0x80}})
    EXPECT_FALSE(DecodeAddons(bad).ok());
  EXPECT_FALSE(EncodeAddons({std::string(300, 'f'), ""}).ok());
}

// What the first read of a client stream gives for each response.
TEST(VlessClientConn, ConsumesTheResponseHeaderBeforeTheFirstRead) {
  struct Case {
    const char* name;
    Bytes response;
    std::string data;  // read after the header
    std::string error;
  };
  const Case cases[] = {
      {"no addons", Cat({{0, 0}, Text("data")}), "data", ""},
      {"three addons bytes skipped", Cat({{0, 3, 9, 9, 9}, Text("data")}), "data", ""},
      {"version 1", Cat({{1, 0}, Text("data")}), "", "unexpected response version"},
      {"stream ends inside the addons", Bytes{0, 5, 1, 2}, "",
       "vless: read response addons: unexpected EOF"},
  };
  for (const Case& c : cases) {
    asio::io_context ioc;
    auto mem = std::make_shared<MemoryConn>(ioc, c.response, 1);
    ClientConn client(mem, kId, {}, Domain("a.test", 80));
    EXPECT_FALSE(client.ReaderReplaceable()) << c.name;
    std::string got;
    Error err;
    conn::RunTask(ioc, [&]() -> conn::Task<void> {
      Bytes chunk(16);
      while (true) {
        conn::IoResult r = co_await client.Read(chunk);
        got.append(chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(r.n));
        if (r.err) {
          err = r.err;
          co_return;
        }
      }
    }());
    EXPECT_EQ(got, c.data) << c.name;
    EXPECT_EQ(err.text(), c.error.empty() ? "EOF" : c.error) << c.name;
    EXPECT_EQ(client.ReaderReplaceable(), c.error.empty()) << c.name;
  }
}

TEST(VlessClientConn, SendsTheRequestWithTheFirstWriteOnly) {
  asio::io_context ioc;
  auto mem = std::make_shared<MemoryConn>(ioc, Bytes{});
  ClientConn client(mem, kId, {}, Domain("a.test", 80));
  EXPECT_EQ(client.NeedHandshake(), std::optional<bool>(true));
  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    conn::IoResult w = co_await client.Write(Text("first"));
    EXPECT_EQ(w.n, 5u);
    co_await client.Write(Text("second"));
  }());
  ASSERT_EQ(mem->writes.size(), 2u);
  EXPECT_EQ(mem->writes[0], EncodeRequest(kId, {}, Domain("a.test", 80), Text("first")));
  EXPECT_EQ(mem->writes[1], Text("second"));
  EXPECT_TRUE(client.WriterReplaceable());
  EXPECT_EQ(client.NeedHandshake(), std::optional<bool>(false));
}

TEST(VlessPacketConn, FramesEachDatagramInOneWrite) {
  asio::io_context ioc;
  auto mem = std::make_shared<MemoryConn>(ioc, Bytes{});
  PacketConn pc(mem, {});
  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    EXPECT_EQ((co_await pc.WriteTo(Text("abc"), {})).n, 3u);
    EXPECT_FALSE((co_await pc.WriteTo({}, {})).err);
    EXPECT_FALSE((co_await pc.WriteTo(Bytes(kMaxDatagram), {})).err);
    conn::IoResult too_large = co_await pc.WriteTo(Bytes(kMaxDatagram + 1), {});
    EXPECT_EQ(too_large.err.text(), "vless: datagram longer than 65535 bytes");
  }());
  ASSERT_EQ(mem->writes.size(), 3u);
  EXPECT_EQ(mem->writes[0], Cat({{0, 3}, Text("abc")}));
  EXPECT_EQ(mem->writes[1], (Bytes{0, 0}));
  EXPECT_EQ(mem->writes[2].size(), 2 + kMaxDatagram);
  EXPECT_EQ(mem->writes[2][0], 0xff);
}

TEST(VlessPacketConn, ShortBufferConsumesTheDatagram) {
  const Bytes big(200, 7);
  const Bytes input = Cat({{0, 200}, big, {0, 0}, {0, 2}, Text("ok")});
  asio::io_context ioc;
  auto mem = std::make_shared<MemoryConn>(ioc, input, 5);
  const conn::Addr remote = conn::Addr::Udp(asio::ip::make_address("127.0.0.1"), 53);
  PacketConn pc(mem, remote);
  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    Bytes small(100);
    conn::ReadFromResult r = co_await pc.ReadFrom(small);
    EXPECT_EQ(r.err.text(), "short buffer");
    r = co_await pc.ReadFrom(small);
    EXPECT_FALSE(r.err);
    EXPECT_EQ(r.n, 0u);
    conn::PacketRead p = co_await pc.WaitReadFrom();
    EXPECT_FALSE(p.err);
    EXPECT_EQ(Bytes(p.data.Bytes().begin(), p.data.Bytes().end()), Text("ok"));
    EXPECT_EQ(p.addr, remote);
    r = co_await pc.ReadFrom(small);
    EXPECT_EQ(r.err.text(), "EOF");
  }());
}

TEST(VlessPacketAddr, CarriesEachDatagramsOwnAddress) {
  const conn::Addr v4 = conn::Addr::Udp(asio::ip::make_address("127.0.0.1"), 53);
  const conn::Addr v6 = conn::Addr::Udp(asio::ip::make_address("::1"), 5353);
  EXPECT_EQ(*EncodePacketAddr(v4, Text("q")), Cat({{1, 127, 0, 0, 1, 0, 53}, Text("q")}));
  EXPECT_FALSE(EncodePacketAddr(conn::Addr::Domain("udp", "a.test", 53), Text("q")));

  asio::io_context ioc;
  auto mem = std::make_shared<MemoryConn>(ioc, Bytes{});
  PacketAddrConn writer(std::make_shared<PacketConn>(mem, conn::Addr()));
  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    co_await writer.WriteTo(Text("four"), v4);
    co_await writer.WriteTo(Text("six"), v6);
  }());
  Bytes malformed = {0, 3, 9, 1, 2};
  auto reader_mem = std::make_shared<MemoryConn>(ioc, Cat({mem->Written(), malformed}));
  PacketAddrConn reader(std::make_shared<PacketConn>(reader_mem, conn::Addr()));
  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    Bytes buf(64);
    conn::ReadFromResult r = co_await reader.ReadFrom(buf);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.n)), "four");
    EXPECT_EQ(r.addr, v4);
    r = co_await reader.ReadFrom(buf);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.n)), "six");
    EXPECT_EQ(r.addr, v6);
    r = co_await reader.ReadFrom(buf);
    EXPECT_EQ(r.err.text(), "packet-addr: malformed address");
  }());
}

TEST(VlessXudp, OpensTheSessionOnceAndNamesEveryDatagram) {
  const conn::Addr dns = conn::Addr::Udp(asio::ip::make_address("127.0.0.1"), 53);
  const GlobalID id = {1, 2, 3, 4, 5, 6, 7, 8};
  asio::io_context ioc;
  auto mem = std::make_shared<MemoryConn>(ioc, Bytes{});
  XudpPacketConn writer(mem, id, dns);
  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    co_await writer.WriteTo(Text("q1"), dns);
    co_await writer.WriteTo(Text("q2"), conn::Addr::Domain("udp", "a.test", 5353));
    EXPECT_TRUE((co_await writer.WriteTo(Text("q3"), conn::Addr())).err);
  }());
  ASSERT_EQ(mem->writes.size(), 2u);
  EXPECT_EQ(mem->writes[0], Cat({{0, 20, 0, 0, 1, 1, 2, 0, 53, 1, 127, 0, 0, 1},
                                 Bytes(id.begin(), id.end()),
                                 {0, 2},
                                 Text("q1")}));
  EXPECT_EQ(mem->writes[1],
            Cat({{0, 15, 0, 0, 2, 1, 2, 0x14, 0xE9, 2, 6}, Text("a.test"), {0, 2}, Text("q2")}));

  // Server frames: keep-alive without data, a keep frame naming its source, one that names
  // none, then the end of the session.
  const Bytes input = Cat({{0, 4, 0, 0, 4, 0},
                           {0, 12, 0, 0, 2, 1, 2, 0, 53, 1, 127, 0, 0, 2, 0, 2},
                           Text("a1"),
                           {0, 4, 0, 0, 2, 1, 0, 2},
                           Text("a2"),
                           {0, 4, 0, 0, 3, 0}});
  auto reader_mem = std::make_shared<MemoryConn>(ioc, input, 3);
  XudpPacketConn reader(reader_mem, id, dns);
  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    Bytes buf(64);
    conn::ReadFromResult r = co_await reader.ReadFrom(buf);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.n)), "a1");
    EXPECT_EQ(r.addr.String(), "127.0.0.2:53");
    r = co_await reader.ReadFrom(buf);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.n)), "a2");
    EXPECT_EQ(r.addr, dns);
    r = co_await reader.ReadFrom(buf);
    EXPECT_EQ(r.err.text(), "EOF");
  }());
}

}  // namespace
}  // namespace tarsel::transport::vless
