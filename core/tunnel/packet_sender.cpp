/*
 * Queues a UDP client's datagrams and forwards them one at a time through a packet connection.
 * Send fills a bounded channel without waiting, and Process drains it until Close. The first
 * datagram for a destination is resolved and its address remembered, so later ones skip that work
 * and replies can be mapped back to the address the client used. One mutex guards closing against
 * sending, another the two address maps.
 */
#include "tunnel/packet_sender.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "log/log.h"
#include "tunnel/log_text.h"
#include "tunnel/timeouts.h"

namespace tarsel::tunnel {

namespace asio = boost::asio;
using constant::Metadata;
using constant::MetadataPtr;

packetSender::packetSender(conn::Executor ex, Hooks hooks)
    : ex_(std::move(ex)), hooks_(std::move(hooks)), ch_(ex_, kQueueSize) {
  auto [ctx, cancel] = context::cancel::Context::WithCancel(context::cancel::Context::Background());
  ctx_ = std::move(ctx);
  cancel_ = std::move(cancel);
}

void packetSender::Send(constant::PacketAdapterPtr packet) {
  {
    // Checking `closed_` and queueing under one lock means nothing can enter once Close has set
    // the flag, so its drain misses no datagram.
    std::lock_guard lock(queue_mu_);
    if (!closed_ && ch_.try_send(boost::system::error_code{}, packet)) return;
  }
  // Closed, or the queue is full: the datagram is dropped without waiting.
  packet->Drop();
}

void packetSender::Close() {
  // Cancelled first, so a name lookup that was given `ctx_` can be told to stop; a repeated Close
  // gets no further than the flag.
  cancel_();
  {
    std::lock_guard lock(queue_mu_);
    if (closed_) return;
    closed_ = true;
  }
  dropAll();
  ch_.close();
}

void packetSender::dropAll() {
  while (ch_.try_receive([](boost::system::error_code, constant::PacketAdapterPtr p) {
    if (p) p->Drop();
  })) {
  }
}

constant::Task<void> packetSender::Process(constant::PacketConnPtr pc,
                                           std::shared_ptr<constant::WriteBackProxy> write_back) {
  for (;;) {
    auto received = co_await ch_.async_receive(asio::as_tuple(asio::use_awaitable));
    if (std::get<0>(received)) co_return;  // closed
    // This datagram has not reached processPacket, whose guard would drop it, so it is dropped
    // here.
    if (ctx_->Err()) {
      std::get<1>(received)->Drop();
      co_return;
    }
    constant::PacketAdapterPtr packet = std::move(std::get<1>(received));
    // Replies follow the client's latest path.
    if (write_back) write_back->UpdateWriteBack(NewPacketWriteBack(packet));
    auto processing = processPacket(*pc, std::move(packet));
    co_await std::move(processing);
  }
}

constant::Task<void> packetSender::processPacket(constant::PacketConn& pc,
                                                 constant::PacketAdapterPtr packet) {
  // Releases the datagram on every exit, early returns included. `packet` is a coroutine parameter
  // and outlives this local reference.
  struct DropAtEnd {
    constant::PacketAdapter& p;
    ~DropAtEnd() { p.Drop(); }
  } drop_at_end{*packet};

  const MetadataPtr m = packet->Metadata();
  std::optional<asio::ip::udp::endpoint> send_to;
  {
    std::shared_lock lock(mapping_mu_);
    // A known destination skips the hook and the lookup. Only the IP is stored; the port comes
    // from the datagram.
    if (auto it = originToTarget.find(m->String()); it != originToTarget.end()) {
      send_to = asio::ip::udp::endpoint(it->second, m->DstPort);
    }
  }
  if (!send_to) {
    // The hook works on a copy, because `m` must keep the original destination for AddMapping.
    auto clone = m->Clone();
    if (hooks_.pre_handle) hooks_.pre_handle(*clone);
    MetadataPtr record = Metadata::Pure(clone);
    if (!record->Host.empty()) {
      auto resolving = pc.ResolveUDP(ctx_, record);
      Error err = co_await std::move(resolving);
      if (err) {
        log::Warnln("[UDP] Resolve Ip error: %s", err.text());
        co_return;
      }
    }
    if (!record->DstIP) {
      log::Warnln("[UDP] Destination ip not valid: %#v", MetadataSyntax(*record));
      co_return;
    }
    AddMapping(m, record);
    send_to = record->UDPAddr();
  }

  // handleUDPToRemote; a failed send only loses this datagram.
  if (!send_to) co_return;  // "udp addr invalid"
  const auto data = packet->Data();
  const conn::Addr to = conn::Addr::Udp(constant::Unmap(send_to->address()), send_to->port());
  conn::IoResult written = co_await pc.WriteTo(data, to);
  // Only a successful send extends the read deadline, so failing sends do not keep an idle
  // connection open.
  if (!written.err) (void)pc.SetReadDeadline(hooks_.now() + kUDPTimeout);
}

void packetSender::AddMapping(MetadataPtr origin, MetadataPtr target) {
  if (!target->DstIP) return;
  const auto target_ip = constant::Unmap(*target->DstIP);
  std::unique_lock lock(mapping_mu_);
  // The first mapping wins, so a destination keeps its address even if a later lookup differs.
  originToTarget.try_emplace(origin->String(), target_ip);
  // A destination given only by name has no IP to restore.
  if (origin->DstIP) {
    targetToOrigin.try_emplace({target_ip, target->DstPort}, constant::Unmap(*origin->DstIP));
  }
}

boost::asio::ip::address packetSender::RestoreReadFrom(const boost::asio::ip::address& ip,
                                                       uint16_t port) {
  std::shared_lock lock(mapping_mu_);
  auto it = targetToOrigin.find({ip, port});
  return it == targetToOrigin.end() ? ip : it->second;
}

boost::asio::ip::address packetSender::RestoreReadFrom(const boost::asio::ip::address& ip) {
  std::shared_lock lock(mapping_mu_);
  // Port 0 sorts before the others: with ports 53 and 443 stored for this IP, the entry for 53 is
  // found. The check below rejects a neighbouring IP.
  auto it = targetToOrigin.lower_bound({ip, 0});
  if (it == targetToOrigin.end() || it->first.first != ip) return ip;
  return it->second;
}

}  // namespace tarsel::tunnel
