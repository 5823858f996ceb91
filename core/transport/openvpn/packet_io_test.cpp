// Packet transports and the multiplexer: TCP framing, write-failure classes, queues after a
// close, and the priority of control writes over waiting data writes.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <map>

#include "common/net/conn/errors.h"
#include "common/net/conn/run_for_test.h"
#include "common/net/conn/udp_conn.h"
#include "transport/openvpn/packet_mux.h"

namespace tarsel::transport::openvpn {
namespace {

namespace asio = boost::asio;
using context::cancel::Context;

conn::Task<void> Sleep(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

conn::Task<Error> ReadFull(conn::Conn& c, std::span<uint8_t> p) {
  size_t got = 0;
  while (got < p.size()) {
    conn::IoResult r = co_await c.Read(p.subspan(got));
    got += r.n;
    if (r.err) co_return r.err;
  }
  co_return Error{};
}

TEST(OpenVPNPacketIO, TcpFramingAtTheSizeLimit) {
  asio::io_context ioc;
  conn::RunTask(ioc, []() -> conn::Task<void> {
    auto pair = co_await conn::TcpPair();
    auto client = pair.first;
    auto server = pair.second;
    auto mux = PacketMux::New(NewTCPPacketIO(client));
    std::vector<uint8_t> big(65535, 0x20);
    std::vector<uint8_t> got(65537);
    Error err = co_await mux->WritePacket(Context::Background(), big);
    EXPECT_FALSE(err) << err.text();
    err = co_await ReadFull(*server, got);
    EXPECT_FALSE(err) << err.text();
    EXPECT_EQ(got[0], 0xFF);
    EXPECT_EQ(got[1], 0xFF);
    EXPECT_TRUE(std::equal(big.begin(), big.end(), got.begin() + 2));
    std::vector<uint8_t> over(65536, 0x20);
    err = co_await mux->WritePacket(Context::Background(), over);
    EXPECT_EQ(err.text(), "openvpn TCP packet too large: 65536");
    // It closed the multiplexer: later callers get the same error.
    err = co_await mux->WriteDataPacket(Context::Background(), big);
    EXPECT_EQ(err.text(), "openvpn TCP packet too large: 65536");
  }());
}

TEST(OpenVPNPacketIO, StreamEndingInsideALengthDeliversEarlierPackets) {
  asio::io_context ioc;
  conn::RunTask(ioc, []() -> conn::Task<void> {
    auto pair = co_await conn::TcpPair();
    auto client = pair.first;
    auto server = pair.second;
    auto mux = PacketMux::New(NewTCPPacketIO(client));
    // A control packet, a data packet, then half a length field and the end.
    const std::vector<uint8_t> wire = {0, 2, 0x20, 1, 0, 2, 0x48, 2, 0};
    co_await server->Write(wire);
    server->Close();
    auto control = co_await mux->ReadPacket(Context::Background(), conn::kNoDeadline);
    EXPECT_TRUE(control) << control.error().text();
    EXPECT_EQ(*control, (std::vector<uint8_t>{0x20, 1}));
    auto data = co_await mux->ReadDataPacket(Context::Background());
    EXPECT_TRUE(data);
    EXPECT_EQ(*data, (std::vector<uint8_t>{0x48, 2}));
    auto end = co_await mux->ReadDataPacket(Context::Background());
    EXPECT_FALSE(end);
    EXPECT_EQ(end.error().text(), "unexpected EOF");
  }());
}

TEST(OpenVPNPacketIO, ZeroLengthTcpPacketEndsTheSession) {
  asio::io_context ioc;
  conn::RunTask(ioc, []() -> conn::Task<void> {
    auto pair = co_await conn::TcpPair();
    auto client = pair.first;
    auto server = pair.second;
    auto mux = PacketMux::New(NewTCPPacketIO(client));
    const std::vector<uint8_t> wire = {0, 0};
    co_await server->Write(wire);
    auto r = co_await mux->ReadPacket(Context::Background(), conn::kNoDeadline);
    EXPECT_FALSE(r);
    EXPECT_EQ(r.error().text(), "empty openvpn TCP packet");
  }());
}

// A transport whose writes fail as told and whose reads wait for packets fed by the test.
class FakeIO final : public PacketIO {
 public:
  explicit FakeIO(conn::Executor ex) : ex_(ex) {}
  conn::Executor get_executor() override { return ex_; }
  conn::Task<PacketRead> ReadPacket() override {
    while (incoming.empty() && !closed)
      co_await arrived.Wait();
    if (closed && incoming.empty())
      co_return PacketRead{{}, read_error ? read_error : conn::kClosed};
    PacketRead r = std::move(incoming.front());
    incoming.pop_front();
    co_return r;
  }
  conn::Task<Error> WritePacket(std::span<const uint8_t> p) override {
    ++writes_started;
    while (hold && !closed)
      co_await released.Wait();
    if (closed) co_return conn::kClosed;
    if (auto it = fail_write.find(writes_started); it != fail_write.end()) co_return it->second;
    written.emplace_back(p.begin(), p.end());
    co_return write_error;
  }
  Error Close() override {
    closed = true;
    arrived.Wake();
    released.Wake();
    return {};
  }
  conn::Addr LocalAddr() override { return {}; }
  conn::Addr RemoteAddr() override { return {}; }

  void Feed(PacketRead r) {
    incoming.push_back(std::move(r));
    arrived.Wake();
  }
  void Release() {
    hold = false;
    released.Wake();
  }

  conn::Executor ex_;
  std::deque<PacketRead> incoming;
  conn::Waiters arrived, released;
  bool hold = false, closed = false;
  int writes_started = 0;
  Error write_error, read_error;
  std::map<int, Error> fail_write;  // by the number of the write, from 1; nothing is written
  std::vector<std::vector<uint8_t>> written;
};

// A multiplexer over a FakeIO whose writes wait in the transport until released, and a scope
// for a write to end.
struct HeldWrites {
  std::shared_ptr<FakeIO> io;
  std::shared_ptr<PacketMux> mux;
  ContextPtr scope;
  context::cancel::CancelFunc cancel;
};

HeldWrites Held(asio::io_context& ioc) {
  HeldWrites h;
  h.io = std::make_shared<FakeIO>(ioc.get_executor());
  h.mux = PacketMux::New(h.io);
  h.io->hold = true;
  auto scoped = Context::WithCancel(Context::Background());
  h.scope = scoped.first;
  h.cancel = scoped.second;
  return h;
}

TEST(OpenVPNPacketMux, ControlWritersPassWaitingDataWriters) {
  asio::io_context ioc;
  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    HeldWrites held = Held(ioc);
    auto io = held.io;
    auto mux = held.mux;
    std::vector<std::string> order;
    auto writer = [&](std::string name, bool control) -> conn::Task<void> {
      const std::vector<uint8_t> p(name.begin(), name.end());
      Error err;
      if (control) {
        err = co_await mux->WritePacket(Context::Background(), p);
      } else {
        err = co_await mux->WriteDataPacket(Context::Background(), p);
      }
      EXPECT_FALSE(err);
      order.push_back(name);
    };
    asio::co_spawn(ioc, writer("d0", false), asio::detached);
    co_await Sleep(std::chrono::milliseconds(5));  // d0 is now inside the transport
    for (const char* d : {"d1", "d2", "d3"})
      asio::co_spawn(ioc, writer(d, false), asio::detached);
    co_await Sleep(std::chrono::milliseconds(5));
    asio::co_spawn(ioc, writer("c", true), asio::detached);
    co_await Sleep(std::chrono::milliseconds(5));
    io->Release();
    co_await Sleep(std::chrono::milliseconds(20));
    EXPECT_EQ(order, (std::vector<std::string>{"d0", "c", "d1", "d2", "d3"}));
    mux->Close();
  }());
}

TEST(OpenVPNPacketMux, AWriterThatGivesUpLeavesTheQueue) {
  asio::io_context ioc;
  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    HeldWrites held = Held(ioc);
    auto io = held.io;
    auto mux = held.mux;
    ContextPtr scope = held.scope;
    auto cancel = held.cancel;
    std::vector<std::string> order;
    auto writer = [&](std::string name, ContextPtr ctx) -> conn::Task<void> {
      const std::vector<uint8_t> p(name.begin(), name.end());
      Error err = co_await mux->WriteDataPacket(ctx, p);
      order.push_back(err ? name + ":" + err.text() : name);
    };
    asio::co_spawn(ioc, writer("a", Context::Background()), asio::detached);
    co_await Sleep(std::chrono::milliseconds(5));
    asio::co_spawn(ioc, writer("b", scope), asio::detached);
    asio::co_spawn(ioc, writer("c", Context::Background()), asio::detached);
    co_await Sleep(std::chrono::milliseconds(5));
    cancel();
    co_await Sleep(std::chrono::milliseconds(5));
    io->Release();
    co_await Sleep(std::chrono::milliseconds(20));
    EXPECT_EQ(order, (std::vector<std::string>{"b:context canceled", "a", "c"}));
    mux->Close();
  }());
}

TEST(OpenVPNPacketMux, CancelledActiveControlWriteClosesWithItsCause) {
  asio::io_context ioc;
  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    HeldWrites held = Held(ioc);
    auto io = held.io;
    auto mux = held.mux;
    ContextPtr scope = held.scope;
    auto cancel = held.cancel;
    Error result;
    bool done = false;
    asio::co_spawn(
        ioc,
        [&]() -> conn::Task<void> {
          const std::vector<uint8_t> p = {0x20};
          result = co_await mux->WritePacket(scope, p);
          done = true;
        },
        asio::detached);
    co_await Sleep(std::chrono::milliseconds(5));
    cancel();
    co_await Sleep(std::chrono::milliseconds(10));
    EXPECT_TRUE(done);
    EXPECT_TRUE(Is(result, context::cancel::kCanceled)) << result.text();
    const std::vector<uint8_t> byte = {1};
    Error later = co_await mux->WriteDataPacket(Context::Background(), byte);
    EXPECT_TRUE(Is(later, context::cancel::kCanceled)) << later.text();
  }());
}

TEST(OpenVPNPacketMux, QueuedPacketsAfterCloseAndAfterAReadError) {
  asio::io_context ioc;
  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    for (bool read_error : {false, true}) {
      auto io = std::make_shared<FakeIO>(ioc.get_executor());
      auto mux = PacketMux::New(io);
      io->Feed({{0x20, 1}, {}});
      co_await Sleep(std::chrono::milliseconds(2));
      if (read_error) {
        io->Feed({{0x20, 2}, Error::New("read failed")});
      } else {
        mux->Close();
      }
      co_await Sleep(std::chrono::milliseconds(2));
      auto r = co_await mux->ReadPacket(Context::Background(), conn::kNoDeadline);
      if (read_error) {
        EXPECT_TRUE(r);
        EXPECT_EQ(*r, (std::vector<uint8_t>{0x20, 1}));
        r = co_await mux->ReadPacket(Context::Background(), conn::kNoDeadline);
        EXPECT_TRUE(r);  // the packet that came with the error
        r = co_await mux->ReadPacket(Context::Background(), conn::kNoDeadline);
        EXPECT_EQ(r.error().text(), "read failed");
      } else {
        EXPECT_FALSE(r);
        EXPECT_TRUE(Is(r.error(), conn::kClosed));
      }
    }
  }());
}

TEST(OpenVPNPacketMux, UnreachableNetworkBeforeAndAfterTheServerAnswered) {
  asio::io_context ioc;
  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    const Error unreachable = Error::New("network is unreachable");
    for (bool answered : {false, true}) {
      auto io = std::make_shared<FakeIO>(ioc.get_executor());
      io->write_error = PacketDroppedError(unreachable);
      auto mux = PacketMux::New(io);
      if (answered) mux->markInitialPacketReceived();
      const std::vector<uint8_t> reset = {0x38};
      Error err = co_await mux->WritePacket(Context::Background(), reset);
      if (answered) {
        EXPECT_TRUE(Is(err, ErrPacketDropped())) << err.text();
        EXPECT_FALSE(mux->currentError());
      } else {
        EXPECT_EQ(err, unreachable);
        EXPECT_EQ(mux->currentError(), unreachable);
      }
      mux->Close();
    }
  }());
}

TEST(OpenVPNPacketIO, OnlyTheEnginesUdpSocketDropsPackets) {
  asio::io_context ioc;
  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    asio::ip::udp::socket s(ioc, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
    auto udp = std::make_shared<conn::UdpConn>(std::move(s));
    // A datagram far beyond any link: the kernel refuses it (message too long).
    auto io = NewDatagramPacketIO(udp, conn::Addr::Udp(asio::ip::address_v4::loopback(), 9));
    std::vector<uint8_t> huge(70000, 0);
    Error err = co_await io->WritePacket(huge);
    EXPECT_TRUE(Is(err, ErrPacketDropped())) << err.text();
    EXPECT_EQ(err.text().rfind("openvpn packet dropped: ", 0), 0u);
    io->Close();
  }());
}

// A burst of data packets through the multiplexer: in order, a lost datagram skipped, anything
// else ending the burst and the multiplexer.
TEST(OpenVPNPacketMux, DataBurstsKeepOrderAndSkipLostDatagrams) {
  const Error unreachable = Error::New("network is unreachable");
  struct Row {
    const char* name;
    std::map<int, Error> fail_write;
    bool answered;  // the server has answered already
    size_t want_sent;
    std::vector<uint8_t> want_written;  // second bytes of the packets written
    bool want_error, want_closed;
  };
  const Row rows[] = {
      {"all go", {}, true, 5, {0, 1, 2, 3, 4}, false, false},
      {"a lost one is skipped",
       {{3, PacketDroppedError(Error::New("no buffer space"))}},
       true,
       4,
       {0, 1, 3, 4},
       false,
       false},
      {"a broken transport ends the burst", {{3, conn::kClosedPipe}}, true, 2, {0, 1}, true, true},
      {"unreachable before any answer ends it",
       {{1, PacketDroppedError(unreachable)}},
       false,
       0,
       {},
       true,
       true},
      {"unreachable after an answer is a lost one",
       {{1, PacketDroppedError(unreachable)}},
       true,
       4,
       {1, 2, 3, 4},
       false,
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    asio::io_context ioc;
    conn::RunTask(ioc, [&]() -> conn::Task<void> {
      auto io = std::make_shared<FakeIO>(ioc.get_executor());
      io->fail_write = row.fail_write;
      auto mux = PacketMux::New(io);
      if (row.answered) mux->markInitialPacketReceived();
      std::vector<std::vector<uint8_t>> burst;
      for (uint8_t i = 0; i < 5; ++i)
        burst.push_back({0x48, i});
      conn::IoResult r = co_await mux->WriteDataPackets(Context::Background(), burst);
      EXPECT_EQ(r.n, row.want_sent);
      EXPECT_EQ(bool(r.err), row.want_error) << r.err.text();
      EXPECT_EQ(mux->closed(), row.want_closed);
      std::vector<uint8_t> written;
      for (const auto& p : io->written)
        written.push_back(p[1]);
      EXPECT_EQ(written, row.want_written);
      mux->Close();
    }());
  }
}

// Bursts over a real UDP socket arrive whole and in order, those of equal sizes sent together
// and those that cannot go counted as lost.
TEST(OpenVPNPacketIO, DatagramBurstsArriveInOrder) {
  struct Row {
    const char* name;
    std::vector<size_t> sizes;
    size_t too_large_at;  // a datagram no link takes is put there; SIZE_MAX: none
  };
  std::vector<size_t> equal(32, 1400), mixed, large(20, 9000);
  for (size_t i = 0; i < 32; ++i)
    mixed.push_back(i % 3 == 0 ? 60 : 1400 - i);
  const Row rows[] = {
      {"equal sizes", equal, SIZE_MAX},
      {"mixed sizes", mixed, SIZE_MAX},
      {"more bytes than one segmented send carries", large, SIZE_MAX},
      {"one too large in a run", equal, 7},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    asio::io_context ioc;
    const auto loopback = asio::ip::address_v4::loopback();
    asio::ip::udp::socket server(ioc, asio::ip::udp::endpoint(loopback, 0));
    server.set_option(asio::socket_base::receive_buffer_size(1 << 20));
    asio::ip::udp::socket s(ioc, asio::ip::udp::endpoint(loopback, 0));
    auto io = NewDatagramPacketIO(std::make_shared<conn::UdpConn>(std::move(s)),
                                  conn::Addr::Udp(loopback, server.local_endpoint().port()));
    std::vector<std::vector<uint8_t>> burst, want;
    for (size_t i = 0; i < row.sizes.size(); ++i) {
      burst.emplace_back(row.sizes[i], static_cast<uint8_t>(i));
      if (i == row.too_large_at)
        burst.back().resize(70000);
      else
        want.push_back(burst.back());
    }
    auto mux = PacketMux::New(io);
    mux->markInitialPacketReceived();
    conn::IoResult r = conn::RunTask(ioc, [&]() -> conn::Task<conn::IoResult> {
      conn::IoResult written = co_await mux->WriteDataPackets(Context::Background(), burst);
      mux->Close();  // ends its reader, and with it the loop
      co_return written;
    }());
    EXPECT_FALSE(r.err) << r.err.text();
    EXPECT_EQ(r.n, want.size());
    // All were sent before this: a missing one does not block the test.
    server.non_blocking(true);
    std::vector<uint8_t> got(65536);
    for (size_t i = 0; i < want.size(); ++i) {
      boost::system::error_code ec;
      const size_t n = server.receive(asio::buffer(got), 0, ec);
      ASSERT_FALSE(ec) << "datagram " << i << ": " << ec.message();
      EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + static_cast<ptrdiff_t>(n)), want[i])
          << "datagram " << i;
    }
  }
}

// Datagrams that queued up before the reader came back are taken in batches; each still
// arrives once, whole and in order, including empty ones and ones larger than a batch slot
// would be for a small packet.
TEST(OpenVPNPacketIO, QueuedDatagramsArriveWholeAndInOrder) {
  asio::io_context ioc;
  const auto loopback = asio::ip::address_v4::loopback();
  asio::ip::udp::socket s(ioc, asio::ip::udp::endpoint(loopback, 0));
  asio::ip::udp::socket server(ioc, asio::ip::udp::endpoint(loopback, 0));
  const auto client_at = s.local_endpoint();
  auto io = NewDatagramPacketIO(std::make_shared<conn::UdpConn>(std::move(s)),
                                conn::Addr::Udp(loopback, server.local_endpoint().port()));
  // More than two batches; the sizes vary so that a packet handed out twice, skipped or cut
  // shows.
  std::vector<std::vector<uint8_t>> sent;
  for (size_t i = 0; i < 75; ++i) {
    const size_t size = i == 10 ? 0 : i == 40 ? 9000 : 20 + (i * 37) % 1500;
    sent.emplace_back(size, static_cast<uint8_t>(i));
    server.send_to(asio::buffer(sent.back()), client_at);
  }
  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    for (size_t i = 0; i < sent.size(); ++i) {
      PacketRead r = co_await io->ReadPacket();
      EXPECT_FALSE(r.err) << i << ": " << r.err.text();
      EXPECT_EQ(r.packet, sent[i]) << "datagram " << i;
    }
    io->Close();
  }());
}

}  // namespace
}  // namespace tarsel::transport::openvpn

namespace tarsel::transport::openvpn {
namespace {

// What a scope that ends while its write sits in the transport does, per kind of write and
// cause: a control write closes the multiplexer with the cause, a retransmission keeps going
// when the cause is the retransmitter's own stop, a data write always keeps going.
TEST(OpenVPNPacketMux, ActiveWritePolicies) {
  struct Row {
    const char* name;
    int kind;  // 0 data, 1 control, 2 retransmission
    bool retransmitter_stopped;
    bool closes;
  };
  const Row rows[] = {
      {"data", 0, false, false},
      {"control", 1, false, true},
      {"control, retransmitter stopped", 1, true, true},
      {"retransmission", 2, false, true},
      {"retransmission, retransmitter stopped", 2, true, false},
  };
  for (const Row& r : rows) {
    asio::io_context ioc;
    conn::RunTask(ioc, [&]() -> conn::Task<void> {
      HeldWrites held = Held(ioc);
      auto io = held.io;
      auto mux = held.mux;
      ContextPtr scope = held.scope;
      Error result;
      bool done = false;
      auto write = [&]() -> conn::Task<void> {
        const std::vector<uint8_t> p = {0x20};
        if (r.kind == 0) {
          result = co_await mux->WriteDataPacket(scope, p);
        } else if (r.kind == 1) {
          result = co_await mux->WritePacket(scope, p);
        } else {
          result = co_await mux->WritePacketAllowActiveStop(scope, p);
        }
        done = true;
      };
      asio::co_spawn(ioc, write(), asio::detached);
      co_await Sleep(std::chrono::milliseconds(5));
      scope->End(r.retransmitter_stopped ? ErrRetransmitterStopped() : context::cancel::kCanceled);
      co_await Sleep(std::chrono::milliseconds(5));
      EXPECT_EQ(mux->closed(), r.closes) << r.name;
      io->Release();
      co_await Sleep(std::chrono::milliseconds(5));
      EXPECT_TRUE(done) << r.name;
      EXPECT_EQ(bool(result), r.closes) << r.name << ": " << result.text();
      mux->Close();
    }());
  }
}

// A writer waiting at the gate that gives up for one reason (the close) while its scope ends
// too: the wake its scope posted comes after the writer is gone and must find nothing.
TEST(OpenVPNPacketMux, LateWakeOfAWriterThatGaveUp) {
  asio::io_context ioc;
  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    HeldWrites held = Held(ioc);
    auto mux = held.mux;
    Error first, second;
    auto write = [&](ContextPtr scope, Error& result) -> conn::Task<void> {
      const std::vector<uint8_t> p = {0x48};
      result = co_await mux->WriteDataPacket(scope, p);
    };
    asio::co_spawn(ioc, write(Context::Background(), first), asio::detached);
    asio::co_spawn(ioc, write(held.scope, second), asio::detached);
    co_await Sleep(std::chrono::milliseconds(5));
    mux->Close();  // the waiting writer's resumption is queued first
    held.cancel();
    co_await Sleep(std::chrono::milliseconds(5));
    EXPECT_TRUE(Is(second, conn::kClosed)) << second.text();
    EXPECT_TRUE(first) << "the held write ends with the close";
  }());
}

// A full control queue stops the read task; nothing is dropped, and reading makes room.
TEST(OpenVPNPacketMux, FullQueueStopsReading) {
  asio::io_context ioc;
  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    auto io = std::make_shared<FakeIO>(ioc.get_executor());
    auto mux = PacketMux::New(io);
    for (int i = 0; i < 70; ++i)
      io->Feed({{0x20, uint8_t(i)}, {}});
    co_await Sleep(std::chrono::milliseconds(5));
    // 64 queued, one more read and waiting for room, five still in the transport.
    EXPECT_EQ(io->incoming.size(), 5u);
    for (int i = 0; i < 70; ++i) {
      auto p = co_await mux->ReadPacket(Context::Background(), conn::kNoDeadline);
      EXPECT_TRUE(p);
      if (!p) break;
      EXPECT_EQ((*p)[1], uint8_t(i));
    }
    EXPECT_TRUE(io->incoming.empty());
    mux->Close();
  }());
}

}  // namespace
}  // namespace tarsel::transport::openvpn
