// The ZeroTier outbound's packet path: frames from the node to the stack, the stack's packets to
// the node, and the dialing operations through the stack.
#include <boost/asio/this_coro.hpp>

#include "adapter/outbound/conn.h"
#include "adapter/outbound/resolve.h"
#include "adapter/outbound/tunnel_stack.h"
#include "adapter/outbound/zerotier.h"
#include "adapter/outbound/zerotier_runtime.h"
#include "common/net/conn/errors.h"
#include "component/resolver/resolver.h"
#include "log/log.h"

namespace tarsel::adapter::outbound {

namespace nc = common::net::conn;

namespace {

// A runtime's first drop is logged at once, since it has no earlier report; this interval applies
// from then on.
constexpr auto kDropReportEvery = std::chrono::seconds(10);

// The stack failed because it had been closed.
bool ClosedStack(const Error& err) {
  // Both pumps ask this after invalidateDevice has run, so a closed stack still goes through it
  // but leaves no log line.
  return Is(err, nc::kClosed) || Is(err, nc::kClosedPipe);
}

// A UDP socket of the stack whose every send first checks that the network still carries the
// destination on the link and stack it was opened on.
class ZeroTierPacketConn final : public nc::PacketConn {
 public:
  using Validate = std::function<Error(const boost::asio::ip::address&)>;
  ZeroTierPacketConn(nc::PacketConnPtr inner, Validate validate)
      : inner_(std::move(inner)), validateDestination_(std::move(validate)) {}

  nc::Executor get_executor() override { return inner_->get_executor(); }
  nc::Task<nc::ReadFromResult> ReadFrom(std::span<uint8_t> p) override {
    return inner_->ReadFrom(p);
  }
  nc::Task<nc::PacketRead> WaitReadFrom() override { return inner_->WaitReadFrom(); }
  size_t TryReadMany(std::vector<nc::PacketRead>& out, size_t max) override {
    return inner_->TryReadMany(out, max);
  }
  // The checks run on each send, not once at open, because the network can change while the socket
  // stays in use. A refused datagram reports zero bytes and does not reach the inner socket; reads
  // are passed on unchecked.
  nc::Task<nc::IoResult> WriteTo(std::span<const uint8_t> p, const nc::Addr& addr) override {
    if (!addr.IsIP())
      co_return nc::IoResult{0, Errorf("invalid ZeroTier UDP destination %v", addr.String())};
    const boost::asio::ip::address ip = tunnel_stack::Unmapped(addr.IP());
    if (Error err = validateDestination_(ip)) co_return nc::IoResult{0, err};
    const nc::Addr to = nc::Addr::Udp(ip, addr.Port());
    co_return co_await inner_->WriteTo(p, to);
  }
  Error Close() override { return inner_->Close(); }
  nc::Addr LocalAddr() override { return inner_->LocalAddr(); }
  Error SetReadDeadline(nc::Deadline t) override { return inner_->SetReadDeadline(t); }
  Error SetWriteDeadline(nc::Deadline t) override { return inner_->SetWriteDeadline(t); }

 private:
  nc::PacketConnPtr inner_;
  Validate validateDestination_;
};

}  // namespace

// --- node to stack ---

void ZeroTier::onFrame(const std::shared_ptr<Runtime>& runtime, zt::Frame frame) {
  if (!runtime) return;
  {
    std::lock_guard lock(queueMu_);
    // The caller is not made to wait for room: with kFrameQueue frames queued the new frame is
    // lost and the older ones stay. The runtime travels with the frame so that the consumer can
    // tell frames of a replaced node apart.
    if (frameCh_.size() < kFrameQueue) {
      frameCh_.push_back({runtime, std::move(frame)});
      queueCv_.notify_all();
      return;
    }
  }
  uint64_t report = 0;
  {
    std::lock_guard lock(runtime->dropMu);
    ++runtime->dropped;
    const auto now = std::chrono::steady_clock::now();
    // Three drops in quick succession log 1 at once and leave 2 counted; the next drop after the
    // interval logs 3. The count is reset here and logged after the lock is released.
    if (!runtime->lastDropReport || now - *runtime->lastDropReport >= kDropReportEvery) {
      report = runtime->dropped;
      runtime->dropped = 0;
      runtime->lastDropReport = now;
    }
  }
  if (report)
    log::Warnln("[ZeroTier](%s) dropped %d inbound frames because the bridge queue is full", Name(),
                report);
}

// Worker loop that carries queued frames through the IP link into the stack. It holds queueMu_ to
// fill a batch, releases it, then holds operationMu_ with stateMu_ briefly inside it, so the
// logging and the stack write run with none of these locks held.
void ZeroTier::runInboundFrames() {
  std::vector<InboundFrame> batch;
  std::vector<std::vector<uint8_t>> packets;
  std::vector<Error> errors;
  for (;;) {
    {
      std::unique_lock lock(queueMu_);
      queueCv_.wait(lock, [this] { return !frameCh_.empty() || stopping_; });
      // Stopping wins over pending work: frames still queued at this point are not handled.
      if (stopping_) return;
      while (!frameCh_.empty() && batch.size() < kFrameBatch) {
        batch.push_back(std::move(frameCh_.front()));
        frameCh_.pop_front();
      }
    }
    std::shared_ptr<ZeroTierStack> stack;
    {
      // A whole batch sees one applied configuration.
      std::shared_lock op(operationMu_);
      std::shared_ptr<Runtime> runtime;
      {
        std::shared_lock state(stateMu_);
        // Runtime and stack are copied under one lock so that they belong together; the copies
        // keep both alive after the lock is gone.
        runtime = runtime_;
        stack = tunDevice_;
      }
      for (const InboundFrame& f : batch) {
        if (!runtime || f.runtime != runtime) continue;
        std::string failure;
        std::vector<uint8_t> packet = runtime->ipLink->HandleFrame(f.frame, failure);
        if (!failure.empty()) errors.push_back(Error::New(failure));
        if (!packet.empty()) packets.push_back(std::move(packet));
      }
    }
    for (const Error& err : errors)
      log::Debugln("[ZeroTier](%s) process inbound frame: %v", Name(), err);
    if (stack && !packets.empty()) {
      Error err = stack->WriteBatch(std::move(packets));
      // The order of these tests matters: invalidateDevice must run even for a closed stack, and
      // its result decides whether this caller logs. After cancellation it is not called at all.
      if (err && !ctx_->Err() &&
          invalidateDevice(stack, Errorf("ZeroTier stack write failed: %w", err)) &&
          !ClosedStack(err))
        log::Debugln("[ZeroTier](%s) stack write: %v", Name(), err);
    }
    batch.clear();
    packets.clear();
    errors.clear();
  }
}

// --- stack to node ---

Task<void> ZeroTier::runStackPackets(std::shared_ptr<Runtime> runtime,
                                     std::shared_ptr<ZeroTierStack> stack) {
  // The coroutine owns references to the adapter, the runtime and the stack, so none can go away
  // while a read is suspended.
  auto self = shared_from_this();
  const size_t mtu = stack->MTU() > 0 ? static_cast<size_t>(stack->MTU()) : 65536;
  const size_t count = std::max<size_t>(1, stack->BatchSize());
  // One block serves the whole batch and must not be resized later, as that would leave the slices
  // dangling. With an MTU of 2800 and 32 packets it is 89600 bytes, and slice 1 starts at byte
  // 2800.
  std::vector<uint8_t> storage(mtu * count);
  std::vector<std::span<uint8_t>> slices;
  for (size_t i = 0; i < count; ++i)
    slices.push_back(std::span(storage).subspan(i * mtu, mtu));
  std::vector<size_t> sizes(count);
  std::vector<Error> errors;
  while (!ctx_->Err()) {
    auto n = co_await stack->ReadBatch(slices, sizes);
    if (!n) {
      if (ctx_->Err()) co_return;
      if (invalidateDevice(stack, Errorf("ZeroTier stack read failed: %w", n.error())) &&
          !ClosedStack(n.error()))
        log::Errorln("[ZeroTier](%s) stack read: %v", Name(), n.error());
      co_return;
    }
    bool current = false;
    {
      // The check and the writes share one hold of operationMu_. Packets read from a stack that is
      // no longer current are discarded and the pump ends.
      std::shared_lock op(operationMu_);
      {
        std::shared_lock state(stateMu_);
        current = runtime_ == runtime && tunDevice_ == stack;
      }
      for (size_t i = 0; current && i < *n; ++i) {
        // A packet the link refuses does not stop the rest of the batch.
        if (std::string err = runtime->ipLink->WritePacket(slices[i].first(sizes[i])); !err.empty())
          errors.push_back(Error::New(err));
      }
    }
    if (!current) co_return;
    for (const Error& err : errors)
      log::Debugln("[ZeroTier](%s) send IP packet: %v", Name(), err);
    errors.clear();
  }
}

// --- dialing ---

Result<ZeroTier::StackChoice> ZeroTier::networkStackFor(
    const boost::asio::ip::address& destination) {
  std::shared_lock op(operationMu_);
  StackChoice choice;
  Error err;
  {
    std::shared_lock state(stateMu_);
    choice.runtime = runtime_;
    choice.stack = tunDevice_;
    err = networkErr_;
  }
  // A stored network error is reported ahead of a missing stack, so a dial gets the real cause
  // instead of a plain not-ready text.
  if (!choice.runtime) return Error::New("ZeroTier core is not ready");
  if (err) return err;
  if (!choice.stack) return Error::New("ZeroTier stack is not ready");
  if (std::string refused = choice.runtime->ipLink->ValidateDestination(destination);
      !refused.empty())
    return Error::New(refused);
  // stateMu_ was free during validation, so the pair is compared again; otherwise the destination
  // could have been checked for one stack and dialled on another.
  std::shared_lock state(stateMu_);
  if (runtime_ != choice.runtime || tunDevice_ != choice.stack || networkErr_)
    return Error::New("ZeroTier stack changed while validating destination");
  return choice;
}

Task<Result<nc::ConnPtr>> ZeroTier::dialNetwork(boost::asio::ip::address ip, uint16_t port) {
  ip = tunnel_stack::Unmapped(ip);
  auto choice = networkStackFor(ip);
  if (!choice) co_return choice.error();
  co_return co_await choice->stack->DialTcp(ip, port);
}

Task<Result<constant::ConnPtr>> ZeroTier::DialContext(context::ContextPtr ctx,
                                                      constant::MetadataPtr metadata) {
  if (Error err = co_await ensureStarted(ctx)) co_return err;
  std::shared_ptr<dns::Resolvers> own;
  {
    std::shared_lock state(stateMu_);
    own = resolver_;
  }
  boost::asio::ip::address ip;
  // With a resolver of its own the outbound resolves the host name again even if DstIP is set.
  // Without one, DstIP wins, and the default resolver serves metadata that has just a name.
  if ((!metadata->DstIP || own) && !metadata->Host.empty()) {
    std::shared_ptr<component::resolver::Resolver> r = own;
    if (!r) r = component::resolver::DefaultResolver.load();
    auto resolved = co_await resolveIPWithResolver(metadata->Host, Prefer(), r);
    if (!resolved) co_return resolved.error();
    ip = *resolved;
  } else if (metadata->DstIP) {
    ip = *metadata->DstIP;
  } else {
    co_return Errorf("couldn't find ip: %w", Error::New(metadata->RemoteAddress()));
  }
  auto c = co_await dialNetwork(ip, metadata->DstPort);
  if (!c) co_return c.error();
  if (!*c) co_return Error::New("conn is nil");
  co_return NewConn(*c, *this);
}

Task<Error> ZeroTier::resolveUDP(constant::Metadata& metadata) {
  std::shared_ptr<dns::Resolvers> own;
  {
    std::shared_lock state(stateMu_);
    own = resolver_;
  }
  // Nothing to resolve counts as success, even when neither an address nor a name is present;
  // ListenPacketContext then validates a default-constructed address, 0.0.0.0.
  if ((metadata.DstIP && !own) || metadata.Host.empty()) co_return Error{};
  std::shared_ptr<component::resolver::Resolver> r = own;
  if (!r) r = component::resolver::DefaultResolver.load();
  auto ip = co_await resolveIPWithResolver(metadata.Host, Prefer(), r);
  if (!ip) co_return Errorf("can't resolve ip: %w", ip.error());
  metadata.DstIP = *ip;
  co_return Error{};
}

Task<Error> ZeroTier::ResolveUDP(context::ContextPtr, constant::MetadataPtr metadata) {
  co_return co_await resolveUDP(*metadata);
}

Task<Result<constant::PacketConnPtr>> ZeroTier::ListenPacketContext(
    context::ContextPtr ctx, constant::MetadataPtr metadata) {
  if (Error err = co_await ensureStarted(ctx)) co_return err;
  if (Error err = co_await resolveUDP(*metadata)) co_return err;
  const boost::asio::ip::address ip =
      tunnel_stack::Unmapped(metadata->DstIP.value_or(boost::asio::ip::address()));
  auto choice = networkStackFor(ip);
  if (!choice) co_return choice.error();
  auto pc = co_await choice->stack->ListenUdp();
  if (!pc) co_return pc.error();
  if (!*pc) co_return Error::New("packetConn is nil");
  // A weak reference, so an open packet connection does not keep the adapter alive. The captured
  // choice does own its runtime and stack, so a new object cannot reuse their addresses and pass
  // the pointer comparison by chance.
  std::weak_ptr<ZeroTier> weak = std::static_pointer_cast<ZeroTier>(shared_from_this());
  auto validate = [weak, opened = *choice](const boost::asio::ip::address& to) -> Error {
    auto self = weak.lock();
    if (!self) return Error::New("ZeroTier outbound closed");
    auto now = self->networkStackFor(to);
    if (!now) return now.error();
    if (now->runtime != opened.runtime || now->stack != opened.stack)
      return Error::New("ZeroTier stack changed while packet connection was active");
    return {};
  };
  auto wrapped = std::make_shared<ZeroTierPacketConn>(*pc, std::move(validate));
  co_return NewPacketConn(wrapped, *this);
}

}  // namespace tarsel::adapter::outbound
