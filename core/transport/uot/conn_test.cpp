#include "transport/uot/conn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/detached.hpp>

#include "common/net/conn/run_for_test.h"
#include "transport/socks5/read_addr.h"

namespace tarsel::transport::uot {
namespace {

namespace ip = boost::asio::ip;
using Bytes = std::vector<uint8_t>;

struct Pair {
  conn::ConnPtr client, server;
};

Pair MakePair(boost::asio::io_context& ioc) {
  auto p = conn::RunTask(ioc, conn::TcpPair());
  return {p.first, p.second};
}

Bytes ReadExactly(boost::asio::io_context& ioc, conn::Conn& c, size_t n) {
  Bytes out(n);
  Error err = conn::RunTask(ioc, socks5::ReadFull(c, out));
  EXPECT_FALSE(err) << err.text();
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Bytes kHi = {'h', 'i'};

TEST(UotConn, FramesEveryDatagramWithItsAddressAndLength) {
  struct Case {
    conn::Addr addr;
    conn::Addr read_back;  // what the other side reports
    Bytes wire;            // the address in front of the length
  } cases[] = {
      {conn::Addr::Udp(ip::make_address("1.2.3.4"), 53),
       conn::Addr::Udp(ip::make_address("1.2.3.4"), 53),
       {0, 1, 2, 3, 4, 0, 53}},
      {conn::Addr::Udp(ip::make_address("::ffff:1.2.3.4"), 80),
       conn::Addr::Udp(ip::make_address("1.2.3.4"), 80),
       {0, 1, 2, 3, 4, 0, 80}},
      {conn::Addr::Udp(ip::make_address("2001:db8::1"), 443),
       conn::Addr::Udp(ip::make_address("2001:db8::1"), 443),
       {1, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0xbb}},
      {conn::Addr::Domain("udp", "ab.c", 258),
       conn::Addr::Domain("udp", "ab.c", 258),
       {2, 4, 'a', 'b', '.', 'c', 1, 2}},
  };
  boost::asio::io_context ioc;
  Pair pair = MakePair(ioc);
  auto client = NewConn(pair.client);
  for (const auto& c : cases) {
    ASSERT_EQ(conn::RunTask(ioc, client->WriteTo(kHi, c.addr)).n, 2u);
    const Bytes want = Concat({c.wire, {0, 2}, kHi});
    EXPECT_EQ(ReadExactly(ioc, *pair.server, want.size()), want) << c.addr.String();
  }

  // The server side of the same framing reads what the client sends.
  auto server = NewConn(pair.server);
  std::vector<uint8_t> buf(64);
  for (const auto& c : cases) {
    ASSERT_FALSE(conn::RunTask(ioc, client->WriteTo(kHi, c.addr)).err);
    conn::ReadFromResult r = conn::RunTask(ioc, server->ReadFrom(buf));
    ASSERT_FALSE(r.err) << r.err.text();
    EXPECT_EQ(r.addr, c.read_back);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + r.n), kHi);
  }
}

TEST(UotConn, LazyVersionTwoSendsTheRequestWithTheFirstDatagram) {
  boost::asio::io_context ioc;
  Pair pair = MakePair(ioc);
  const conn::Addr dest = conn::Addr::Udp(ip::make_address("9.8.7.6"), 53);
  auto client = NewLazyConn(pair.client, Request{false, dest});
  const conn::Addr to = conn::Addr::Udp(ip::make_address("1.1.1.1"), 53);
  ASSERT_FALSE(conn::RunTask(ioc, client->WriteTo(kHi, to)).err);
  ASSERT_FALSE(conn::RunTask(ioc, client->WriteTo(kHi, to)).err);
  const Bytes frame = {0, 1, 1, 1, 1, 0, 53, 0, 2, 'h', 'i'};
  // Connect flag 0, the destination in SOCKS form, then the frames.
  const Bytes want = Concat({{0, 1, 9, 8, 7, 6, 0, 53}, frame, frame});
  EXPECT_EQ(ReadExactly(ioc, *pair.server, want.size()), want);
}

TEST(UotConn, ConnectRequestLeavesTheAddressOutOfTheFrames) {
  boost::asio::io_context ioc;
  Pair pair = MakePair(ioc);
  const conn::Addr dest = conn::Addr::Domain("udp", "dns.example", 53);
  auto client = NewLazyConn(pair.client, Request{true, dest});
  ASSERT_FALSE(conn::RunTask(ioc, client->WriteTo(kHi, dest)).err);
  ASSERT_FALSE(conn::RunTask(ioc, client->WriteTo(kHi, dest)).err);

  auto request = conn::RunTask(ioc, ReadRequest(*pair.server));
  ASSERT_TRUE(request.ok()) << request.error().text();
  EXPECT_TRUE(request->is_connect);
  EXPECT_EQ(request->destination, dest);
  auto server = std::make_shared<Conn>(pair.server, *request);
  for (int i = 0; i < 2; ++i) {
    conn::PacketRead r = conn::RunTask(ioc, server->WaitReadFrom());
    ASSERT_FALSE(r.err) << r.err.text();
    EXPECT_EQ(r.addr, dest);
    EXPECT_EQ(Bytes(r.data.Bytes().begin(), r.data.Bytes().end()), kHi);
  }
}

TEST(UotConn, LongDatagramsAreCutForSmallBuffersAndTheStreamStaysInStep) {
  boost::asio::io_context ioc;
  Pair pair = MakePair(ioc);
  auto client = NewConn(pair.client);
  auto server = NewConn(pair.server);
  const conn::Addr to = conn::Addr::Udp(ip::make_address("1.2.3.4"), 9);
  Bytes big(kMaxPayload);
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<uint8_t>(i * 7);
  // Written from a task of its own: the kernel may not hold all of it at once.
  boost::asio::co_spawn(
      ioc,
      [&]() -> conn::Task<void> {
        co_await client->WriteTo(big, to);
        co_await client->WriteTo(kHi, to);
        co_await client->WriteTo(big, to);
      },
      boost::asio::detached);
  Bytes small(10);
  conn::ReadFromResult r = conn::RunTask(ioc, server->ReadFrom(small));
  ASSERT_FALSE(r.err) << r.err.text();
  EXPECT_EQ(r.n, 10u);
  EXPECT_EQ(small, Bytes(big.begin(), big.begin() + 10));
  r = conn::RunTask(ioc, server->ReadFrom(small));
  ASSERT_FALSE(r.err) << r.err.text();
  EXPECT_EQ(Bytes(small.begin(), small.begin() + r.n), kHi);
  conn::PacketRead whole = conn::RunTask(ioc, server->WaitReadFrom());
  ASSERT_FALSE(whole.err) << whole.err.text();
  EXPECT_TRUE(std::ranges::equal(whole.data.Bytes(), big));
}

TEST(UotConn, RefusesWhatCannotBeFramedOrRead) {
  boost::asio::io_context ioc;
  Pair pair = MakePair(ioc);
  auto client = NewConn(pair.client);
  const conn::Addr to = conn::Addr::Udp(ip::make_address("1.2.3.4"), 9);
  EXPECT_TRUE(
      Is(conn::RunTask(ioc, client->WriteTo(Bytes(kMaxPayload + 1), to)).err, kPacketTooLarge));
  EXPECT_TRUE(Is(conn::RunTask(ioc, client->WriteTo(kHi, conn::Addr())).err, kBadAddress));
  EXPECT_TRUE(Is(
      conn::RunTask(ioc, client->WriteTo(kHi, conn::Addr::Domain("udp", std::string(256, 'a'), 1)))
          .err,
      kBadAddress));
  auto lazy = NewLazyConn(pair.client, Request{false, conn::Addr()});
  EXPECT_TRUE(Is(conn::RunTask(ioc, lazy->WriteTo(kHi, to)).err, kBadAddress));

  // An unknown family byte, then a frame cut short by the end of the stream.
  auto server = NewConn(pair.server);
  const Bytes unknown = {7};
  ASSERT_FALSE(conn::RunTask(ioc, pair.client->Write(unknown)).err);
  Bytes buf(64);
  EXPECT_TRUE(Is(conn::RunTask(ioc, server->ReadFrom(buf)).err, kBadAddress));
  const Bytes cut = {0, 1, 2, 3, 4, 0, 53, 0, 5, 'a'};
  ASSERT_FALSE(conn::RunTask(ioc, pair.client->Write(cut)).err);
  pair.client->Close();
  conn::ReadFromResult r = conn::RunTask(ioc, server->ReadFrom(buf));
  EXPECT_TRUE(r.err);
  EXPECT_FALSE(Is(r.err, conn::kEOF)) << r.err.text();
}

}  // namespace
}  // namespace tarsel::transport::uot
