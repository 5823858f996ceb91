// The reliable control channel against a scripted server: message ids, ACKs, reordering,
// session binding, soft resets, replay window, deadlines and the TLS stream view.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/net/conn/errors.h"
#include "common/net/conn/run_for_test.h"
#include "transport/openvpn/control_channel.h"
#include "transport/openvpn/wire.h"

namespace tarsel::transport::openvpn {
namespace {

namespace asio = boost::asio;
using context::cancel::Context;

// Serve puts this id into the packets it builds, so a test can see that the channel takes its
// remote session id from the server's hard reset.
const SessionID kServer = {0xA, 0xB, 0xC, 0xD, 1, 2, 3, 4};

conn::Task<void> Pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// An in-memory ControlIO: Feed fills the incoming queue and writes are recorded in order. It keeps
// no locks, so it has to be used from the one thread that runs the executor.
class FakeControlIO final : public ControlIO {
 public:
  explicit FakeControlIO(conn::Executor ex) : ex_(ex) {}
  conn::Executor get_executor() override { return ex_; }
  conn::Task<Result<std::vector<uint8_t>>> ReadPacket(ContextPtr ctx,
                                                      conn::Deadline until) override {
    ++reads;
    // The context and the deadline are looked at only while the queue is empty, so a packet
    // already fed is delivered even when the deadline has passed.
    while (incoming.empty()) {
      if (ctx->Err()) co_return ctx->Err();
      if (until != conn::kNoDeadline && conn::Clock::now() >= until) co_return conn::kTimeout;
      // Feed and WakeControlReaders wake the same waiters; the counter tells them apart. After
      // Feed it is unchanged and the loop takes the packet. After WakeControlReaders it has moved,
      // and the empty result returns control to the caller, which can call again under a new
      // deadline.
      const uint64_t before = wakes;
      co_await ready.Wait(until);
      if (wakes != before) co_return std::vector<uint8_t>{};
    }
    std::vector<uint8_t> p = std::move(incoming.front());
    incoming.pop_front();
    co_return p;
  }
  void WakeControlReaders() override {
    ++wakes;
    ready.Wake();
  }
  conn::Task<Error> WritePacket(ContextPtr ctx, std::span<const uint8_t> p) override {
    // An ended context leaves no trace in written, so its size counts the packets that really went
    // out.
    if (ctx->Err()) co_return ctx->Err();
    written.emplace_back(p.begin(), p.end());
    co_return Error{};
  }
  // The fake has no stop state, so this variant does the same as WritePacket.
  conn::Task<Error> WritePacketAllowActiveStop(ContextPtr ctx,
                                               std::span<const uint8_t> p) override {
    Error err = co_await WritePacket(ctx, p);
    co_return err;
  }
  void markInitialPacketReceived() override { initial = true; }
  Error Close() override { return {}; }
  conn::Addr LocalAddr() override { return {}; }
  conn::Addr RemoteAddr() override { return {}; }

  void Feed(std::vector<uint8_t> p) {
    // The packet is queued before the wake, so a resumed reader finds it.
    incoming.push_back(std::move(p));
    ready.Wake();
  }

  conn::Executor ex_;
  std::deque<std::vector<uint8_t>> incoming;
  conn::Waiters ready;
  uint64_t wakes = 0;
  int reads = 0;
  bool initial = false;
  std::vector<std::vector<uint8_t>> written;
};

// Joins a channel to the fake I/O and plays the server. The two cryptors are the two ends of the
// protection; leaving both null gives plain packets that Written can decode.
struct Harness {
  explicit Harness(asio::io_context& ioc, std::shared_ptr<const ControlCryptor> client_crypt = {},
                   std::shared_ptr<const ControlCryptor> server_crypt = {})
      : io(std::make_shared<FakeControlIO>(ioc.get_executor())), server_crypt(server_crypt) {
    channel = std::move(*ControlChannel::New(io, std::move(client_crypt)));
  }
  // A packet from the server.
  void Serve(Opcode op, uint32_t message_id, uint8_t key = 0, std::vector<uint32_t> acks = {},
             std::vector<uint8_t> payload = {}, uint32_t packet_id = 0, uint32_t time = 1000) {
    // The packet names the channel's local session id next to its acks, which ties them to this
    // session.
    ControlPacket p{op, key, kServer, acks, channel->LocalSessionID(), message_id, payload};
    // A packet_id of 0 means the next one from the counter. The increment comes first, so the
    // counter starts at 1, as the replay check refuses id 0. An explicit id does not advance the
    // counter.
    io->Feed(*p.Encode(server_crypt.get(), packet_id ? packet_id : ++server_packet_id, time));
  }
  // Decodes without a cryptor, so it suits only a harness without protection. An index past the
  // last write throws.
  ControlPacket Written(size_t i) {
    return DecodeControlPacket(nullptr, io->written.at(i))->packet;
  }
  std::shared_ptr<FakeControlIO> io;
  std::shared_ptr<const ControlCryptor> server_crypt;
  std::unique_ptr<ControlChannel> channel;
  uint32_t server_packet_id = 0;
};

ContextPtr Bg() {
  return Context::Background();
}

// Three packets that each break one condition come before the right answer, and a single Read has
// to pass over them all.
TEST(OpenVPNControlChannel, SessionStartsOnlyWithTheServersHardReset) {
  asio::io_context ioc;
  Harness h(ioc);
  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    Error err = co_await h.channel->SendReset(Bg());
    EXPECT_FALSE(err);
    ControlPacket reset = h.Written(0);
    EXPECT_EQ(reset.opcode, Opcode::kControlHardResetClientV2);
    EXPECT_EQ(reset.message_id, 0u);
    h.Serve(Opcode::kControlHardResetServerV2, 1);          // wrong message id
    h.Serve(Opcode::kControlHardResetServerV2, 0, 1);       // wrong key id
    h.Serve(Opcode::kControlV1, 0, 0, {}, {1});             // not a reset
    h.Serve(Opcode::kControlHardResetServerV2, 0, 0, {0});  // the answer
    auto r = co_await h.channel->Read(Bg());
    EXPECT_TRUE(r);
    EXPECT_EQ(r->opcode, Opcode::kControlHardResetServerV2);
    EXPECT_EQ(h.channel->RemoteSessionID(), kServer);
    EXPECT_TRUE(h.io->initial);
    // One pending ACK, for the server's message 0, shows that the refused reset with message id 1
    // was not queued for acknowledgement.
    EXPECT_EQ(h.channel->PendingACKs(), 1u);
  }());
}

// Brings a harness to the point where the server's hard reset was read.
conn::Task<void> Start(Harness& h) {
  // Both resets use message id 0, so afterwards the next id is 1 in both directions and one ACK is
  // waiting. The ack list {0} in the answer takes the client's reset off the retransmission list.
  co_await h.channel->SendReset(Bg());
  h.Serve(Opcode::kControlHardResetServerV2, 0, 0, {0});
  auto r = co_await h.channel->Read(Bg());
  EXPECT_TRUE(r);
}

TEST(OpenVPNControlChannel, ReordersAcknowledgesAndBoundsTheWindow) {
  asio::io_context ioc;
  Harness h(ioc);
  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    co_await Start(h);
    // Expect 1 next; 3, 2 arrive out of order, then 1 and a duplicate of 2.
    h.Serve(Opcode::kControlV1, 3, 0, {}, {3});
    h.Serve(Opcode::kControlV1, 2, 0, {}, {2});
    h.Serve(Opcode::kControlV1, 1, 0, {}, {1});
    h.Serve(Opcode::kControlV1, 2, 0, {}, {2});
    std::vector<uint32_t> ids;
    for (int i = 0; i < 3; ++i) {
      // The first Read has to take 3, 2 and 1 from the I/O before it can return 1. The other two
      // are served from the reorder buffer, which leaves the duplicate of 2 unread in the fake's
      // queue.
      auto r = co_await h.channel->Read(Bg());
      ids.push_back(r->message_id);
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3}));
    const int reads = h.io->reads;
    // 4 is next: 15 (11 ahead) is kept, 16 (12 ahead) dropped without ACK, 3 acknowledged again.
    h.channel->AdoptKeyID(0);  // clean ACK state, same session
    // Puts the next expected id at 4, so with kReorderWindow at 12 the ids 4 to 15 can be kept.
    h.channel->MarkReceived(3);
    h.Serve(Opcode::kControlV1, 15, 0, {}, {15});
    h.Serve(Opcode::kControlV1, 16, 0, {}, {16});
    h.Serve(Opcode::kControlV1, 3, 0, {}, {3});
    h.Serve(Opcode::kControlV1, 4, 0, {}, {4});
    auto r = co_await h.channel->Read(Bg());
    EXPECT_EQ(r->message_id, 4u);
    EXPECT_GT(h.io->reads, reads);
    // ACKs queued in arrival order: the duplicate 2 (read after the epoch reset), 15, 3, 4;
    // not 16.
    Error err = co_await h.channel->SendAck(Bg());
    EXPECT_FALSE(err);
    // The missing 16 matters: an ACK for a dropped message would make the server stop resending
    // it, and the stream would have a gap that never fills.
    EXPECT_EQ(h.Written(h.io->written.size() - 1).ack_ids, (std::vector<uint32_t>{2, 15, 3, 4}));
  }());
}

TEST(OpenVPNControlChannel, DeliversQueuedMessagesWithoutReading) {
  asio::io_context ioc;
  Harness h(ioc);
  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    co_await Start(h);
    for (uint32_t id : {3u, 2u, 1u})
      h.Serve(Opcode::kControlV1, id, 0, {}, {uint8_t(id)});
    auto first = co_await h.channel->Read(Bg());
    EXPECT_EQ(first->message_id, 1u);
    // Taken after the first Read, since that one needs three packets from the I/O. The count must
    // then stay still while 2 and 3 are delivered.
    const int reads = h.io->reads;
    auto second = co_await h.channel->Read(Bg());
    auto third = co_await h.channel->Read(Bg());
    EXPECT_EQ(second->message_id, 2u);
    EXPECT_EQ(third->message_id, 3u);
    EXPECT_EQ(h.io->reads, reads);
  }());
}

TEST(OpenVPNControlChannel, AckSelectionRepeatsRecentAcks) {
  asio::io_context ioc;
  // With a cryptor set, a dedicated ACK packet may hold 8 ids instead of 4 (dedicatedAckMax),
  // which leaves room for repeats. Both ends get the same key, so the test can decode what the
  // client wrote.
  Harness h(ioc, std::make_shared<TLSAuth>(*TLSAuth::New(std::vector<uint8_t>(256, 7), "", "SHA1")),
            std::make_shared<TLSAuth>(*TLSAuth::New(std::vector<uint8_t>(256, 7), "", "SHA1")));
  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    co_await Start(h);  // queued ACK 0
    // Clears the ACK of message 0 that Start left waiting; otherwise it would lead the lists
    // expected below.
    h.channel->AdoptKeyID(0);
    for (uint32_t id : {10u, 11u, 12u, 13u, 14u})
      h.channel->QueueAck(id);
    const std::vector<uint8_t> byte = {1};
    auto sent = co_await h.channel->Send(Bg(), Opcode::kControlV1, byte);
    // The hard reset had used message id 0, so 0 here shows that AdoptKeyID started the numbering
    // again.
    EXPECT_EQ(*sent, 0u);
    auto decode = [&](size_t i) {
      return DecodeControlPacket(h.server_crypt.get(), h.io->written.at(i));
    };
    // Five ids are waiting, but a message carries at most kMaxPiggyAcks, which is 4, so 14 is left
    // for the next packet.
    EXPECT_EQ(decode(h.io->written.size() - 1)->packet.ack_ids,
              (std::vector<uint32_t>{10, 11, 12, 13}));
    Error err = co_await h.channel->SendAck(Bg());
    EXPECT_FALSE(err);
    auto ack = decode(h.io->written.size() - 1);
    EXPECT_EQ(ack->packet.opcode, Opcode::kAckV1);
    // The id not yet sent comes first, then the four recently sent ones are repeated, so losing
    // the earlier packet does not lose its ACKs: 1 + 4 = 5, within the limit of 8.
    EXPECT_EQ(ack->packet.ack_ids, (std::vector<uint32_t>{14, 10, 11, 12, 13}));
    // Protected packets count up from 1 and keep the first time stamp.
    EXPECT_EQ(decode(0)->packet_id, 1u);
    EXPECT_EQ(ack->packet_id, h.io->written.size());
    EXPECT_EQ(ack->time, decode(0)->time);
  }());
}

TEST(OpenVPNControlChannel, RetransmitsPendingInMessageIDOrder) {
  asio::io_context ioc;
  Harness h(ioc);
  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    co_await Start(h);
    for (int i = 0; i < 3; ++i) {
      const std::vector<uint8_t> payload = {uint8_t(i)};
      auto sent = co_await h.channel->Send(Bg(), Opcode::kControlV1, payload);
      EXPECT_TRUE(sent);
    }
    // The server acknowledges message 2 (the second P_CONTROL_V1).
    h.Serve(Opcode::kAckV1, 0, 0, {2});
    // Read takes in the ACK packet but does not return it, so it needs this message to have
    // something to deliver.
    h.Serve(Opcode::kControlV1, 1, 0, {}, {9});
    auto read = co_await h.channel->Read(Bg());
    EXPECT_TRUE(read);
    const size_t before = h.io->written.size();
    Error err = co_await h.channel->RetransmitPending(Bg());
    EXPECT_FALSE(err);
    std::vector<uint32_t> ids;
    for (size_t i = before; i < h.io->written.size(); ++i)
      ids.push_back(h.Written(i).message_id);
    // Message 0 was acknowledged during Start and 2 just now, which leaves 1 and 3 of the four
    // messages sent.
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 3}));
  }());
}

// The current key id is 0, so a soft reset must announce key 1. Read keeps that packet aside and
// goes on to the ordinary message; waitForSoftReset then hands it over without touching the I/O,
// as the unchanged read count shows.
TEST(OpenVPNControlChannel, SoftResetIsHeldForTheWatcher) {
  asio::io_context ioc;
  Harness h(ioc);
  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    co_await Start(h);
    h.Serve(Opcode::kControlSoftResetV1, 0, 2);  // key 2: dropped
    h.Serve(Opcode::kControlSoftResetV1, 0, 1);  // key 1: held
    h.Serve(Opcode::kControlV1, 1, 0, {}, {5});
    auto r = co_await h.channel->Read(Bg());
    EXPECT_EQ(r->opcode, Opcode::kControlV1);
    const int reads = h.io->reads;
    auto soft = co_await h.channel->waitForSoftReset(Bg());
    EXPECT_TRUE(soft);
    EXPECT_EQ(soft->key_id, 1);
    EXPECT_NE(soft->received_at, std::chrono::system_clock::time_point{});
    EXPECT_EQ(h.io->reads, reads);
  }());
}

TEST(OpenVPNControlChannel, OnlyMessageOpcodesAreSentReliably) {
  asio::io_context ioc;
  Harness h(ioc);
  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    // No session is started here: the opcode is refused before anything is written, so the fake
    // must stay empty.
    for (Opcode op : {Opcode::kAckV1, Opcode::kDataV1, Opcode::kDataV2}) {
      const std::vector<uint8_t> none;
      auto sent = co_await h.channel->Send(Bg(), op, none);
      EXPECT_EQ(sent.error().text(),
                "opcode " + std::string(String(op)) + " cannot carry a reliable message");
    }
    EXPECT_TRUE(h.io->written.empty());
  }());
}

TEST(OpenVPNControlChannel, ReplayWindow) {
  asio::io_context ioc;
  Harness h(ioc);
  int64_t now_s = 1000;
  // Reads now_s by reference, so the test moves time forward by changing the variable. The check
  // is synchronous and the io_context never has to run.
  h.channel->replayClock = [&] {
    return std::chrono::system_clock::time_point(std::chrono::seconds(now_s));
  };
  ControlChannel& c = *h.channel;
  EXPECT_EQ(c.checkReplayLocked(0, 5).text(), "openvpn control replay: packet id 0");
  // The first accepted id sets the time stamp to 5 and the highest id to 100, which the next
  // checks are measured against.
  EXPECT_FALSE(c.checkReplayLocked(100, 5));
  EXPECT_EQ(c.checkReplayLocked(101, 4).text(),
            "openvpn control replay: timestamp backtrack 4 < 5");
  // 100 - 36 = 64, which equals kReplaySlots, so 36 is the first id outside the window.
  EXPECT_EQ(c.checkReplayLocked(36, 5).text(), "openvpn control replay: stale packet id 36");
  EXPECT_FALSE(c.checkReplayLocked(37, 5));  // 63 below
  EXPECT_EQ(c.checkReplayLocked(37, 5).text(),
            "openvpn control replay: replayed or expired packet id 37");
  EXPECT_FALSE(c.checkReplayLocked(97, 5));
  // A newer time stamp restarts the window.
  EXPECT_FALSE(c.checkReplayLocked(3, 6));
  EXPECT_FALSE(c.checkReplayLocked(10, 6));
  // An id 3 below the highest, unseen, is accepted unless a higher one in the window was
  // received more than 15 seconds earlier.
  EXPECT_FALSE(c.checkReplayLocked(7, 6));
  now_s += 16;
  EXPECT_FALSE(c.checkReplayLocked(11, 6));
  // Id 8 was never seen. It is refused because 10, above it, arrived at second 1000 and the clock
  // now stands at 1016: 16 seconds is past kReplayExpiry. Id 7 passed earlier because no time had
  // gone by since 10.
  EXPECT_EQ(c.checkReplayLocked(8, 6).text(),
            "openvpn control replay: replayed or expired packet id 8");
}

TEST(OpenVPNControlChannel, ControlConnCutsWritesAndBuffersReads) {
  asio::io_context ioc;
  Harness h(ioc);
  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    co_await Start(h);
    // ControlConn holds a plain pointer to the channel, so the harness has to outlive it.
    ControlConn tls(h.channel.get());
    const size_t before = h.io->written.size();
    std::vector<uint8_t> data(2500, 0x16);
    conn::IoResult w = co_await tls.Write(data);
    EXPECT_EQ(w.n, 2500u);
    // The waiting ACK of the server's reset went first, as its own packet.
    EXPECT_EQ(h.Written(before).opcode, Opcode::kAckV1);
    std::vector<size_t> sizes;
    std::vector<uint32_t> ids;
    for (size_t i = before + 1; i < h.io->written.size(); ++i) {
      sizes.push_back(h.Written(i).payload.size());
      ids.push_back(h.Written(i).message_id);
    }
    // Write cuts at kMaxControlPayload: 2500 = 1100 + 1100 + 300.
    EXPECT_EQ(sizes, (std::vector<size_t>{1100, 1100, 300}));
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3}));

    h.Serve(Opcode::kControlV1, 1, 0, {}, std::vector<uint8_t>(25, 0x17));
    std::vector<uint8_t> buf(10);
    std::vector<size_t> got;
    for (int i = 0; i < 3; ++i) {
      conn::IoResult r = co_await tls.Read(buf);
      got.push_back(r.n);
    }
    // One payload of 25 bytes answers three reads through a 10-byte buffer. What does not fit is
    // kept for the next call, so nothing is lost and the third read needs no new packet.
    EXPECT_EQ(got, (std::vector<size_t>{10, 10, 5}));
  }());
}

TEST(OpenVPNControlChannel, Deadlines) {
  asio::io_context ioc;
  Harness h(ioc);
  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    co_await Start(h);
    const size_t before = h.io->written.size();
    h.channel->SetWriteDeadline(conn::Clock::now() - std::chrono::seconds(1));
    const std::vector<uint8_t> byte = {1};
    auto sent = co_await h.channel->Send(Bg(), Opcode::kControlV1, byte);
    // A missed write deadline appears as the context's deadline error, while a missed read
    // deadline, at the end of this test, appears as conn::kTimeout.
    EXPECT_TRUE(Is(sent.error(), context::cancel::kDeadlineExceeded)) << sent.error().text();
    EXPECT_EQ(h.io->written.size(), before);
    h.channel->SetWriteDeadline(conn::kNoDeadline);

    // A read blocked under a near deadline goes on under a later one set meanwhile.
    h.channel->SetReadDeadline(conn::Clock::now() + std::chrono::milliseconds(30));
    // The deadline moves at about 5 ms and the packet comes at about 65 ms, after the old limit of
    // 30 ms and well before the new one. A Read still bound to the old deadline would fail. The
    // test waits for that packet, so h outlives its last use in this coroutine.
    asio::co_spawn(
        h.io->get_executor(),
        [&]() -> conn::Task<void> {
          co_await Pause(std::chrono::milliseconds(5));
          h.channel->SetReadDeadline(conn::Clock::now() + std::chrono::seconds(5));
          co_await Pause(std::chrono::milliseconds(60));
          h.Serve(Opcode::kControlV1, 1, 0, {}, {1});
        },
        asio::detached);
    auto r = co_await h.channel->Read(Bg());
    EXPECT_TRUE(r) << r.error().text();
    h.channel->SetReadDeadline(conn::Clock::now() + std::chrono::milliseconds(5));
    auto late = co_await h.channel->Read(Bg());
    EXPECT_TRUE(Is(late.error(), conn::kTimeout));
  }());
}

TEST(OpenVPNControlChannel, TLSCryptV2ResetCarriesTheWrappedKey) {
  asio::io_context ioc;
  std::vector<uint8_t> key(256, 3);
  const std::vector<uint8_t> wkc = {0xC0, 0xFF, 0xEE};
  // The server end decodes with plain TLSCrypt over the same key, so the wrapped key has to be cut
  // off before decoding.
  Harness h(ioc, std::make_shared<TLSCryptV2>(*TLSCryptV2::New(key, wkc)),
            std::make_shared<TLSCrypt>(*TLSCrypt::New(key, false)));
  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    co_await h.channel->SendReset(Bg());
    // Nothing has been acknowledged yet, so the reset goes out a second time and must carry the
    // wrapped key again.
    co_await h.channel->RetransmitPending(Bg());
    h.Serve(Opcode::kControlHardResetServerV2, 0, 0, {0});
    auto answer = co_await h.channel->Read(Bg());
    EXPECT_TRUE(answer);
    const std::vector<uint8_t> one = {1};
    auto sent = co_await h.channel->Send(Bg(), Opcode::kControlV1, one);
    EXPECT_TRUE(sent);
    EXPECT_EQ(h.io->written.size(), 3u);
    // EXPECT does not stop the test, and ASSERT cannot be used in a coroutine because it expands
    // to a plain return. Leaving here keeps the loop from indexing past the end.
    if (h.io->written.size() != 3) co_return;
    for (size_t i = 0; i < 3; ++i) {
      const auto& w = h.io->written[i];
      // The wrapped key is looked for unencrypted in the last three bytes: the two resets end with
      // it, the later P_CONTROL_V1 does not.
      const bool carries = w.size() > 3 && std::equal(wkc.begin(), wkc.end(), w.end() - 3);
      EXPECT_EQ(carries, i < 2) << i;
      const std::vector<uint8_t> packet(w.begin(), w.end() - (i < 2 ? 3 : 0));
      auto d = DecodeControlPacket(h.server_crypt.get(), packet);
      EXPECT_TRUE(d) << i;
      if (i < 2) {
        EXPECT_EQ(d->packet.opcode, Opcode::kControlHardResetClientV3);
      }
    }
  }());
}

}  // namespace
}  // namespace tarsel::transport::openvpn
