// The forward of refused clients, on loopback sockets: what came with the refused handshake and
// what follows reaches the upstream; the upstream's answers reach the client, and the client's
// packets to the connection ID the upstream chose find the entry (also as short headers and with
// a greased fixed bit); another address or connection ID is not taken; an idle entry goes.
#include "transport/shadowquic/upstream_forward.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/net/conn/run_for_test.h"
#include "transport/shadowquic/shadowquic_pair_for_test.h"

namespace tarsel::transport::shadowquic {
namespace {

namespace asio = boost::asio;
using Bytes = std::vector<uint8_t>;

// A long-header packet from `dcid` to `scid`, padded with `fill`.
Bytes FwLongPacket(const Bytes& dcid, const Bytes& scid, uint8_t fill, uint8_t first = 0xC0) {
  Bytes p = {first, 0, 0, 0, 1, uint8_t(dcid.size())};
  p.insert(p.end(), dcid.begin(), dcid.end());
  p.push_back(uint8_t(scid.size()));
  p.insert(p.end(), scid.begin(), scid.end());
  p.insert(p.end(), 20, fill);
  return p;
}

Bytes FwShortPacket(const Bytes& dcid, uint8_t fill, uint8_t first = 0x40) {
  Bytes p = {first};
  p.insert(p.end(), dcid.begin(), dcid.end());
  p.insert(p.end(), 20, fill);
  return p;
}

nc::Task<Bytes> FwRead(nc::PacketConn& pc, nc::Addr* from = nullptr) {
  Bytes buf(2048);
  (void)pc.SetReadDeadline(nc::Clock::now() + std::chrono::seconds(3));
  nc::ReadFromResult r = co_await pc.ReadFrom(buf);
  if (r.err) co_return Bytes{};
  if (from) *from = r.addr;
  buf.resize(r.n);
  co_return buf;
}

nc::Task<void> FwSleep(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

TEST(ShadowQuicUpstreamForward, CarriesARefusedClientBothWays) {
  asio::io_context ioc;
  nc::RunTask(ioc, [&]() -> nc::Task<void> {
    auto ex = co_await asio::this_coro::executor;
    auto server = ShadowQuicTestSocket(ex);    // the listener's socket
    auto client = ShadowQuicTestSocket(ex);    // the visitor
    auto upstream = ShadowQuicTestSocket(ex);  // the real site
    const nc::Addr client_addr =
        nc::Addr::Udp(asio::ip::address_v4::loopback(), client->LocalAddr().Port());
    const nc::Addr upstream_addr =
        nc::Addr::Udp(asio::ip::address_v4::loopback(), upstream->LocalAddr().Port());
    UpstreamForwardOption option;
    option.Addr = upstream_addr.String();
    option.Idle = std::chrono::milliseconds(300);
    std::string dialled;
    option.Dial =
        [&](std::string,
            std::string address) -> nc::Task<Result<std::pair<nc::PacketConnPtr, nc::Addr>>> {
      dialled = address;
      auto here = co_await asio::this_coro::executor;
      co_return std::pair<nc::PacketConnPtr, nc::Addr>(ShadowQuicTestSocket(here), upstream_addr);
    };
    auto forward = UpstreamForward::New(option);

    const Bytes client_dcid = {1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes site_scid(18, 0xAB);
    const Bytes hello = FwLongPacket(client_dcid, {9, 9}, 0x11);
    forward->Refused(client_addr, client_dcid, {hello}, server);
    nc::Addr relay;
    EXPECT_EQ(co_await FwRead(*upstream, &relay), hello);
    EXPECT_EQ(dialled, upstream_addr.String());

    // The site answers from its own connection ID; the client hears it from the listener.
    const Bytes answer = FwLongPacket({9, 9}, site_scid, 0x22);
    (void)co_await upstream->WriteTo(answer, relay);
    EXPECT_EQ(co_await FwRead(*client), answer);

    struct Case {
      const char* name;
      Bytes datagram;
      nc::Addr from;
      bool taken;
    };
    const nc::Addr stranger = nc::Addr::Udp(asio::ip::address_v4::loopback(), 1);
    const Case cases[] = {
        {"to the client's first id", FwLongPacket(client_dcid, {9, 9}, 0x31), client_addr, true},
        {"to the site's id", FwLongPacket(site_scid, {9, 9}, 0x32), client_addr, true},
        {"short header to the site's id", FwShortPacket(site_scid, 0x33), client_addr, true},
        {"greased fixed bit", FwShortPacket(site_scid, 0x34, 0x01), client_addr, true},
        {"another id", FwShortPacket(Bytes(18, 0xCD), 0x35), client_addr, false},
        {"another address", FwShortPacket(site_scid, 0x36), stranger, false},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(forward->Take(c.datagram, c.from, server), c.taken) << c.name;
      if (c.taken) {
        EXPECT_EQ(co_await FwRead(*upstream), c.datagram) << c.name;
      }
    }
    EXPECT_EQ(forward->Entries(), 1u);
    co_await FwSleep(std::chrono::milliseconds(600));
    EXPECT_EQ(forward->Entries(), 0u);
    EXPECT_FALSE(forward->Take(FwShortPacket(site_scid, 0x37), client_addr, server));
    (void)server->Close();
    (void)client->Close();
    (void)upstream->Close();
  }());
}

}  // namespace
}  // namespace tarsel::transport::shadowquic
