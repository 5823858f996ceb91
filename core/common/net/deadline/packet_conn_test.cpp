/*
 * Uses two loopback UDP sockets to check that a read timing out in the wrapper loses no datagram,
 * and that the wrapper reads directly again once the late result is taken and the deadline
 * cleared.
 */
#include <gtest/gtest.h>

#include <boost/asio/ip/udp.hpp>

#include "common/net/conn/run_for_test.h"
#include "common/net/conn/udp_conn.h"
#include "common/net/deadline/conn.h"

namespace tarsel::common::net::deadline {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;
using conn::RunTask;
using conn::Task;

TEST(NetPacketConn, TimedOutReadKeepsTheLateDatagram) {
  asio::io_context ioc;
  RunTask(ioc, []() -> Task<void> {
    auto ex = co_await asio::this_coro::executor;
    auto inner = std::make_shared<conn::UdpConn>(
        asio::ip::udp::socket(ex, {asio::ip::address_v4::loopback(), 0}));
    conn::UdpConn peer(asio::ip::udp::socket(ex, {asio::ip::address_v4::loopback(), 0}));
    auto wrapped = NewNetPacketConn(inner);
    EXPECT_FALSE(wrapped->SetReadDeadline(conn::Clock::now() + 10ms));
    uint8_t buf[3];
    // This starts a background read sized by `buf`, 3 bytes, which stays waiting after the
    // timeout.
    conn::ReadFromResult r = co_await wrapped->ReadFrom(buf);
    EXPECT_EQ(r.err, conn::kTimeout);
    EXPECT_FALSE(wrapped->ReaderReplaceable());

    const uint8_t datagram[5] = {1, 2, 3, 4, 5};
    co_await peer.WriteTo(datagram, inner->LocalAddr());
    // Clearing the deadline leaves the background read running; the next ReadFrom collects its
    // result instead of starting another.
    EXPECT_FALSE(wrapped->SetReadDeadline(conn::kNoDeadline));
    r = co_await wrapped->ReadFrom(buf);  // the rest of a long datagram is dropped
    EXPECT_FALSE(r.err);
    EXPECT_EQ(r.n, 3u);
    EXPECT_EQ(r.addr, peer.LocalAddr());
    EXPECT_TRUE(wrapped->ReaderReplaceable());

    co_await peer.WriteTo(datagram, inner->LocalAddr());
    // With nothing pending and no deadline, this goes straight to the inner connection, so all 5
    // bytes arrive.
    conn::PacketRead pooled = co_await wrapped->WaitReadFrom();
    EXPECT_EQ(pooled.data.Len(), 5u);
  }());
}

}  // namespace
}  // namespace tarsel::common::net::deadline
