#pragma once
// Test helpers shared by the mieru session tests over TCP and over UDP underlays: the users,
// an echo for every stream and association, byte patterns, round trips, and the exchange that
// sends streams and datagrams through a client at once.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <vector>

#include "transport/mieru/client.h"
#include "transport/mieru/server.h"
#include "transport/mieru/udp_associate.h"
#include "transport/socks5/read_addr.h"

namespace tarsel::transport::mieru::fixture {

inline Task<void> Sleep(std::chrono::milliseconds d) {
  boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, d);
  co_await t.async_wait(boost::asio::use_awaitable);
}

// Echoes each stream, and each datagram back to where it came from.
inline Task<void> Echo(conn::ConnPtr s, Request request, std::string) {
  if (co_await WriteResponse(*s, kReplySucceeded)) co_return;
  if (request.command == kCommandUdpAssociate) {
    UdpAssociateConn pc(s);
    std::vector<uint8_t> buf(70000);
    for (;;) {
      conn::ReadFromResult r = co_await pc.ReadFrom(buf);
      if (r.err) break;
      conn::IoResult w = co_await pc.WriteTo(std::span(buf).first(r.n), r.addr);
      if (w.err) break;
    }
    s->Close();
    co_return;
  }
  std::vector<uint8_t> buf(50000);
  for (;;) {
    conn::IoResult r = co_await s->Read(buf);
    if (r.n) {
      conn::IoResult w = co_await s->Write(std::span(buf).first(r.n));
      if (w.err) break;
    }
    if (r.err) break;
  }
  s->Close();
}

// alice and bob ("hunter2").
inline ServerConfig TwoUsers() {
  ServerConfig config;
  config.users = {{"alice", "p@ssw0rd"}, {"bob", "hunter2"}};
  return config;
}

inline NetAddrSpec Destination(const char* network) {
  return NetAddrSpec{*socks5::ParseAddr("example.com:80"), network};
}

inline std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<uint8_t>(i * 131 + seed);
  return out;
}

// Writes `data` and reads the same number of bytes back.
inline Task<std::vector<uint8_t>> RoundTrip(conn::ConnPtr s, std::vector<uint8_t> data) {
  auto writer = [](conn::ConnPtr s, std::vector<uint8_t> data) -> Task<void> {
    co_await s->Write(data);
  };
  boost::asio::co_spawn(co_await boost::asio::this_coro::executor, writer(s, data),
                        boost::asio::detached);
  std::vector<uint8_t> got(data.size());
  Error err = co_await socks5::ReadFull(*s, got);
  if (err) got.clear();
  co_return got;
}

// Opens `streams` streams through `client` at once and echoes `first_bytes` (plus 3333 more for
// each next stream) through each, then datagrams of 1, 1400 and 40000 bytes through one UDP
// association; closes them all.
inline Task<void> CrossStreamsAndDatagrams(Client& client, int streams, size_t first_bytes) {
  std::vector<conn::ConnPtr> opened;
  for (int i = 0; i < streams; ++i) {
    Result<conn::ConnPtr> s = co_await client.DialStream(Destination("tcp"));
    EXPECT_TRUE(s) << s.error().text();
    if (!s) co_return;
    opened.push_back(*s);
  }
  for (size_t i = 0; i < opened.size(); ++i) {
    const auto data = Pattern(first_bytes + i * 3333, static_cast<uint8_t>(i));
    EXPECT_EQ(co_await RoundTrip(opened[i], data), data) << "stream " << i;
  }
  Result<conn::ConnPtr> assoc = co_await client.DialStream(Destination("udp"));
  EXPECT_TRUE(assoc) << assoc.error().text();
  if (assoc) {
    UdpAssociateConn pc(*assoc);
    const auto to = conn::Addr::Udp(boost::asio::ip::make_address("192.0.2.9"), 53);
    for (size_t size : {1u, 1400u, 40000u}) {
      const auto datagram = Pattern(size, 9);
      co_await pc.WriteTo(datagram, to);
      std::vector<uint8_t> buf(70000);
      conn::ReadFromResult r = co_await pc.ReadFrom(buf);
      EXPECT_FALSE(r.err);
      EXPECT_EQ(r.addr, to);
      buf.resize(r.n);
      EXPECT_EQ(buf, datagram) << size << " bytes";
    }
    pc.Close();
  }
  for (auto& s : opened)
    s->Close();
}

}  // namespace tarsel::transport::mieru::fixture
