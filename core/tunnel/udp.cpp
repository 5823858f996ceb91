// The tunnel's UDP road: datagrams are spread over worker queues by their flow key, each flow
// gets one proxy choice and one proxied packet connection, and the flow's replies go back
// through the client's latest path until the flow has been idle for 60 seconds.
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/maphash/maphash.h"
#include "log/log.h"
#include "tunnel/log_text.h"
#include "tunnel/statistic/tracker.h"
#include "tunnel/timeouts.h"
#include "tunnel/tunnel.h"

namespace tarsel::tunnel {

namespace asio = boost::asio;
using constant::Metadata;
using constant::MetadataPtr;
using constant::PacketAdapterPtr;

namespace {

constexpr size_t kWorkerQueueSize = 64;

// Runs the flows of a tunnel that was given no executor.
conn::Executor OwnExecutor() {
  static asio::io_context* ioc = [] {
    auto* c = new asio::io_context;
    std::thread([c] {
      auto guard = asio::make_work_guard(*c);
      c->run();
    }).detach();
    return c;
  }();
  return ioc->get_executor();
}

// Where waits that block a thread run.
asio::thread_pool& BlockingPool() {
  static asio::thread_pool* pool = new asio::thread_pool(4);
  return *pool;
}

// A datagram as the target of its flow's replies.
class PacketWriteBack final : public constant::WriteBackTarget {
 public:
  explicit PacketWriteBack(constant::UDPPacketPtr p) : packet_(std::move(p)) {}
  constant::Task<Result<size_t>> WriteBack(std::span<const uint8_t> data,
                                           constant::Addr from) override {
    return packet_->WriteBack(data, std::move(from));
  }

 private:
  constant::UDPPacketPtr packet_;
};

}  // namespace

std::shared_ptr<constant::WriteBackTarget> NewPacketWriteBack(constant::UDPPacketPtr packet) {
  return std::make_shared<PacketWriteBack>(std::move(packet));
}

struct Tunnel::UdpQueues {
  using Channel =
      asio::experimental::concurrent_channel<void(boost::system::error_code, PacketAdapterPtr)>;
  common::maphash::Seed seed = common::maphash::MakeSeed();
  std::vector<std::unique_ptr<Channel>> queues;
};

Tunnel::~Tunnel() = default;

Tunnel::UdpQueues& Tunnel::Queues() {
  std::call_once(udp_once_, [this] {
    if (!executor_) executor_ = OwnExecutor();
    auto q = std::make_shared<UdpQueues>();
    const size_t n = std::max<size_t>(4, std::thread::hardware_concurrency());
    for (size_t i = 0; i < n; ++i) {
      auto strand = asio::make_strand(executor_);
      q->queues.push_back(std::make_unique<UdpQueues::Channel>(strand, kWorkerQueueSize));
      // processUDP: one worker per queue for the life of the tunnel.
      asio::co_spawn(
          strand,
          [this, ch = q->queues.back().get()]() -> conn::Task<void> {
            for (;;) {
              auto received = co_await ch->async_receive(asio::as_tuple(asio::use_awaitable));
              if (std::get<0>(received)) co_return;
              handleUDPConn(std::move(std::get<1>(received)));
            }
          },
          asio::detached);
    }
    udp_queues_ = std::move(q);
  });
  return *udp_queues_;
}

void Tunnel::HandleUDPPacket(constant::UDPPacketPtr packet, MetadataPtr metadata) {
  UdpQueues& q = Queues();
  PacketAdapterPtr adapter = constant::NewPacketAdapter(std::move(packet), std::move(metadata));
  const uint64_t hash = common::maphash::Comparable(q.seed, adapter->Key());
  auto& queue = *q.queues[hash % q.queues.size()];
  if (!queue.try_send(boost::system::error_code{}, adapter)) adapter->Drop();
}

void Tunnel::handleUDPConn(PacketAdapterPtr packet) {
  const MetadataPtr m = packet->Metadata();
  if (!IsHandle(m->Type)) {
    packet->Drop();
    return;
  }
  if (!m->Valid()) {
    packet->Drop();
    log::Warnln("[Metadata] not valid: %#v", MetadataSyntax(*m));
    return;
  }
  FixMetadata(*m);
  // Tried on a copy only, to drop a datagram for a lost fake IP before a flow is made.
  if (Error err = PreHandleMetadata(*m->Clone())) {
    packet->Drop();
    log::Debugln("[Metadata PreHandle] error: %s", err.text());
    return;
  }

  const std::string key = packet->Key();
  std::shared_ptr<packetSender> inner;
  auto made = nat_table_->GetOrCreate(key, [&]() -> constant::PacketSenderPtr {
    packetSender::Hooks hooks;
    hooks.pre_handle = [this](Metadata& record) { (void)PreHandleMetadata(record); };
    hooks.now = now_;
    inner = std::make_shared<packetSender>(asio::make_strand(executor_), std::move(hooks));
    if (IsSniffing()) {
      if (auto sniffer = LoadSniffer(); sniffer && sniffer->Enable()) {
        return sniffer->UDPSniff(packet, inner);
      }
    }
    return inner;
  });
  const constant::PacketSenderPtr sender = made.first;
  // Queued before the flow starts, so a sniffing wrapper has seen it when the flow asks.
  sender->Send(packet);
  if (!made.second) {
    asio::co_spawn(inner->executor(), runFlow(std::move(packet), sender, inner, key),
                   asio::detached);
  }
}

conn::Task<void> Tunnel::runFlow(PacketAdapterPtr first, constant::PacketSenderPtr sender,
                                 std::shared_ptr<packetSender> inner, std::string key) {
  // The first datagram's record stays as it came: it is the origin of the first mapping.
  const MetadataPtr origin = first->Metadata();
  const MetadataPtr flow = origin->Clone();
  const auto fail = [&] {
    sender->Close();
    nat_table_->Delete(key);
  };

  // A sniffing wrapper may wait up to 3 seconds for the rest of the client's first packets;
  // it waits on a thread of its own so that the executor keeps serving other flows.
  Error sniff_err;
  if (sender == inner) {
    sniff_err = sender->DoSniff(flow);
  } else {
    auto sniff = [sender, flow]() -> conn::Task<Error> { co_return sender->DoSniff(flow); };
    auto sniffing = asio::co_spawn(BlockingPool(), sniff, asio::use_awaitable);
    sniff_err = co_await std::move(sniffing);
  }
  if (Error err = sniff_err) {
    log::Warnln("[UDP] DoSniff error: %s", err.text());
    fail();
    co_return;
  }
  (void)PreHandleMetadata(*flow);
  MatchResult choice = co_await ResolveMetadata(flow);
  if (!choice.err && !choice.proxy) choice.err = Errorf("proxy %s not found", "DIRECT");
  if (choice.err) {
    log::Warnln("[UDP] Parse metadata failed: %s", choice.err.text());
    fail();
    co_return;
  }
  const MetadataPtr dial = Metadata::Pure(flow);

  auto ex = co_await asio::this_coro::executor;
  auto dial_ctx = context::cancel::Context::WithDeadline(context::cancel::Context::Background(), ex,
                                                         conn::Clock::now() + kDialTimeout);
  std::function<conn::Task<Result<constant::PacketConnPtr>>()> attempt = [&]() {
    return choice.proxy->ListenPacketContext(dial_ctx.first, dial);
  };
  std::function<void(const Error&)> report = [&](const Error& err) {
    LogMetadataErr(*flow, choice.rule.get(), *choice.proxy, err);
  };
  auto pc = co_await Retry(dial_ctx.first, attempt, report);
  dial_ctx.second();
  if (!pc) {
    fail();
    co_return;
  }

  LogMetadata(*flow, choice.rule.get(), **pc);
  auto tracker =
      statistic::NewUDPTracker(*pc, manager_, flow, choice.rule.get(), 0, 0, /*push=*/true);
  sender->AddMapping(origin, dial);
  auto write_back = component::nat::NewWriteBackProxy(NewPacketWriteBack(first));

  asio::ip::udp::endpoint dial_destination;
  if (auto to = dial->UDPAddr()) {
    dial_destination = asio::ip::udp::endpoint(constant::Unmap(to->address()), to->port());
  }
  asio::co_spawn(ex, handleUDPToLocal(write_back, tracker, sender, inner, key, dial_destination),
                 asio::detached);
  co_await sender->Process(tracker, write_back);
}

conn::Task<void> Tunnel::handleUDPToLocal(std::shared_ptr<constant::WriteBackProxy> write_back,
                                          constant::PacketConnPtr pc,
                                          constant::PacketSenderPtr sender,
                                          std::shared_ptr<packetSender> inner, std::string key,
                                          asio::ip::udp::endpoint dial_destination) {
  for (;;) {
    (void)pc->SetReadDeadline(now_() + kUDPTimeout);
    conn::PacketRead read = co_await pc->WaitReadFrom();
    if (read.err) break;

    asio::ip::address from_ip;
    uint16_t from_port = 0;
    if (read.addr.IsNull()) {
      log::Warnln(
          "server returned no UDP address, replaced it with the dial destination %s; this may "
          "be caused by a wrongly implemented server",
          dial_destination.address().to_string() + ":" + std::to_string(dial_destination.port()));
      from_ip = dial_destination.address();
      from_port = dial_destination.port();
    } else if (!read.addr.IsIP() || read.addr.Network() != "udp") {
      log::Warnln(
          "server returned a %s address %s that is not a UDP address, replaced it with the dial "
          "destination %s; this may be caused by a wrongly implemented server",
          read.addr.Network(), read.addr.String(),
          dial_destination.address().to_string() + ":" + std::to_string(dial_destination.port()));
      from_ip = dial_destination.address();
      from_port = dial_destination.port();
    } else {
      from_ip = constant::Unmap(read.addr.IP());
      from_port = read.addr.Port();
    }
    from_ip = constant::Unmap(inner->RestoreReadFrom(from_ip, from_port));

    const conn::Addr from = conn::Addr::Udp(from_ip, from_port);
    auto writing = write_back->WriteBack(read.data.Bytes(), from);
    auto written = co_await std::move(writing);
    read.data = {};
    if (!written) break;
  }
  sender->Close();
  (void)pc->Close();
  nat_table_->Delete(key);
}

}  // namespace tarsel::tunnel
