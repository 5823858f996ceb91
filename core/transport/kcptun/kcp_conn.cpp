/*
 * Runs a KCP session over a packet connection as a byte stream. Arriving datagrams pass through
 * Input, which opens the cipher, undoes error correction and feeds KCP; Read then takes the bytes
 * out. Write hands bytes to KCP, whose flush calls Output, which adds parity, seals and queues
 * packets for WriteLoop to pace and send. The coroutines share the session's state without locks,
 * so they must all run on its executor, and they check their conditions again after a wait.
 */
#include "transport/kcptun/kcp_conn.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/net/conn/errors.h"
#include "common/net/conn/udp_conn.h"

namespace tarsel::transport::kcptun {

namespace {

const Error kSessionClosed = Error::New("kcptun: session closed");

boost::asio::ip::address Unmapped(const boost::asio::ip::address& ip) {
  if (ip.is_v6() && ip.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ip.to_v6());
  }
  return ip;
}

// A dual-stack socket reports an IPv4 sender in its mapped form.
bool SameEndpoint(const conn::Addr& a, const conn::Addr& b) {
  if (a.IsIP() && b.IsIP()) return a.Port() == b.Port() && Unmapped(a.IP()) == Unmapped(b.IP());
  return a == b;
}

bool Passed(conn::Deadline d) {
  return d != conn::kNoDeadline && conn::Clock::now() >= d;
}

}  // namespace

// Walks from pc down its upstream layers to the first UDP socket; without one, nothing happens.
// Errors from set_option are dropped, so marking is best effort. DSCP 46, for example, becomes the
// byte 46 << 2 = 184.
void SetDscp(conn::PacketConn& pc, int dscp) {
  if (dscp <= 0 || dscp > 63) return;
  using Tos = boost::asio::detail::socket_option::integer<IPPROTO_IP, IP_TOS>;
  using TrafficClass = boost::asio::detail::socket_option::integer<IPPROTO_IPV6, IPV6_TCLASS>;
  // The type-of-service byte holds the DSCP in its upper six bits.
  const int tos = dscp << 2;
  for (conn::PacketConn* p = &pc; p; p = p->Upstream()) {
    if (auto* udp = dynamic_cast<conn::UdpConn*>(p)) {
      boost::system::error_code ec;
      const auto local = udp->socket().local_endpoint(ec);
      if (ec) return;
      // A dual-stack socket sends IPv4 datagrams under the IPv4 option: set both there.
      if (local.address().is_v6()) udp->socket().set_option(TrafficClass(tos), ec);
      udp->socket().set_option(Tos(tos), ec);
      return;
    }
  }
}

// The room reserved in front of KCP's datagrams must match what is filled in later: the cipher
// header, then the error-correction header. crypt_ is declared before kcp_, so it is already set
// when its header size is read here.
KcpConn::KcpConn(conn::PacketConnPtr pc, conn::Addr remote, uint32_t conv, const Config& config,
                 PacketCryptPtr crypt, bool owns_pc)
    : pc_(std::move(pc)),
      executor_(pc_->get_executor()),
      remote_(std::move(remote)),
      crypt_(std::move(crypt)),
      owns_pc_(owns_pc),
      ack_no_delay_(config.AckNodelay),
      kcp_(conv,
           (crypt_ ? crypt_->HeaderSize() : 0) +
               (config.DataShard > 0 && config.ParityShard > 0 ? kFecDataOverhead : 0),
           [this](std::span<uint8_t> d) { Output(d); }),
      timer_(executor_),
      epoch_(conn::Clock::now()),
      pacer_(static_cast<uint64_t>(std::max(config.RateLimit, 0))),
      pace_timer_(executor_) {
  if (crypt_) {
    crypt_header_ = crypt_->HeaderSize();
    crypt_trailer_ = crypt_->TrailerSize();
  }
  // Same condition as for the reserved room above; if the two differed, the encoder would lack
  // room for its header or the datagrams would carry a gap.
  if (config.DataShard > 0 && config.ParityShard > 0) {
    fec_encoder_.emplace(config.DataShard, config.ParityShard);
    fec_decoder_.emplace(config.DataShard, config.ParityShard);
  }
  kcp_.SetStreamMode(true);
  kcp_.SetNoDelay(config.NoDelay, config.Interval, config.Resend, config.NoCongestion);
  kcp_.SetWndSize(config.SndWnd, config.RcvWnd);
  // The trailer of an AEAD cipher is not in KCP's reserved room: keep it inside the MTU too.
  kcp_.SetMtu(config.MTU - static_cast<int>(crypt_trailer_));
}

KcpConn::~KcpConn() = default;

std::shared_ptr<KcpConn> KcpConn::Dial(conn::PacketConnPtr pc, conn::Addr remote, uint32_t conv,
                                       const Config& config, PacketCryptPtr crypt) {
  auto c = std::make_shared<KcpConn>(std::move(pc), std::move(remote), conv, config,
                                     std::move(crypt), true);
  c->Start(true);
  return c;
}

std::shared_ptr<KcpConn> KcpConn::Accepted(conn::PacketConnPtr pc, conn::Addr remote, uint32_t conv,
                                           const Config& config, PacketCryptPtr crypt,
                                           std::function<void()> on_close) {
  auto c = std::make_shared<KcpConn>(std::move(pc), std::move(remote), conv, config,
                                     std::move(crypt), false);
  c->on_close_ = std::move(on_close);
  c->Start(false);
  return c;
}

// Called after construction, because shared_from_this needs the shared_ptr that make_shared sets
// up. The loops hold their own references, so the session stays alive until closed_ has stopped
// them.
void KcpConn::Start(bool read_socket) {
  auto self = shared_from_this();
  if (read_socket) boost::asio::co_spawn(executor_, self->ReadLoop(), boost::asio::detached);
  boost::asio::co_spawn(executor_, self->UpdateLoop(), boost::asio::detached);
  boost::asio::co_spawn(executor_, self->WriteLoop(), boost::asio::detached);
}

// Milliseconds since this session began. The cast keeps the low 32 bits, so the value wraps after
// about 49.7 days.
uint32_t KcpConn::NowMs() const {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(conn::Clock::now() - epoch_).count());
}

void KcpConn::Input(std::span<uint8_t> datagram) {
  if (closed_) return;
  std::span<uint8_t> data = datagram;
  if (crypt_) {
    std::optional<std::span<uint8_t>> opened = crypt_->Open(datagram);
    if (!opened) return;
    data = *opened;
  }
  if (data.size() < kKcpOverhead) return;
  kcp_.SetCurrent(NowMs());
  const uint16_t type = static_cast<uint16_t>(data[4] | data[5] << 8);
  // KCP's command and fragment bytes never read as these two types.
  if (fec_decoder_ && (type == kFecTypeData || type == kFecTypeParity)) {
    if (data.size() < kFecDataOverhead) return;
    // Decode sees both types, since either may let it rebuild lost payloads. A data datagram also
    // carries a payload of its own behind the FEC header; parity does not.
    std::vector<std::vector<uint8_t>> rebuilt = fec_decoder_->Decode(data);
    if (type == kFecTypeData) kcp_.Input(data.subspan(kFecDataOverhead), ack_no_delay_);
    for (const auto& r : rebuilt)
      kcp_.Input(r, ack_no_delay_);
  } else if (type != kFecTypeData && type != kFecTypeParity) {
    // Plain KCP is accepted even with error correction on; error-correction datagrams are dropped
    // when it is off.
    kcp_.Input(data, ack_no_delay_);
  }
  if (kcp_.Readable()) readable_.Wake();
  writable_.Wake();
}

// KCP calls this with cipher room, error-correction room and segments in one span. Parity is
// computed before sealing, since the cipher is the outermost layer, and leaves out the cipher room
// at the front.
void KcpConn::Output(std::span<uint8_t> datagram) {
  std::vector<std::vector<uint8_t>> parity;
  if (fec_encoder_) fec_encoder_->Encode(datagram.subspan(crypt_header_), parity);
  // The copy adds the trailer room that was taken off KCP's MTU: at an MTU of 1350 with a 16-byte
  // trailer, KCP fills at most 1334 bytes and the packet is 1350 again.
  std::vector<uint8_t> packet(datagram.size() + crypt_trailer_);
  std::memcpy(packet.data(), datagram.data(), datagram.size());
  Queue(std::move(packet));
  for (auto& p : parity) {
    std::vector<uint8_t> wrapped(crypt_header_ + p.size() + crypt_trailer_);
    std::memcpy(wrapped.data() + crypt_header_, p.data(), p.size());
    Queue(std::move(wrapped));
  }
}

void KcpConn::Queue(std::vector<uint8_t> packet) {
  if (crypt_) crypt_->Seal(packet);
  out_.push_back(std::move(packet));
  out_ready_.Wake();
}

Task<void> KcpConn::ReadLoop() {
  auto self = shared_from_this();
  while (!closed_) {
    conn::PacketRead r = co_await pc_->WaitReadFrom();
    if (closed_) break;
    if (r.err && r.data.Len() == 0) {
      Fail(r.err);
      break;
    }
    // Only the server's datagrams count; anything else on the socket is dropped.
    if (SameEndpoint(r.addr, remote_)) Input(r.data.Bytes());
  }
}

Task<void> KcpConn::UpdateLoop() {
  auto self = shared_from_this();
  while (!closed_) {
    kcp_.Update(NowMs());
    if (kcp_.WaitSnd() < kcp_.SndWnd()) writable_.Wake();
    timer_.expires_after(std::chrono::milliseconds(kcp_.Interval()));
    boost::system::error_code ec;
    co_await timer_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  }
}

Task<void> KcpConn::WriteLoop() {
  auto self = shared_from_this();
  while (!closed_) {
    if (out_.empty()) {
      co_await out_ready_.Wait();
      continue;
    }
    std::vector<uint8_t> packet = std::move(out_.front());
    out_.pop_front();
    if (pacer_.Limited()) {
      const conn::Clock::time_point now = conn::Clock::now();
      const conn::Clock::time_point at = pacer_.Reserve(packet.size(), now);
      if (at > now) {
        pace_timer_.expires_at(at);
        boost::system::error_code ec;
        co_await pace_timer_.async_wait(
            boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        if (closed_) break;
      }
    }
    conn::IoResult w = co_await pc_->WriteTo(packet, remote_);
    if (w.err && !closed_) {
      Fail(w.err);
      break;
    }
  }
}

void KcpConn::Fail(Error err) {
  // Keeps the first error, and sets it before Close wakes the readers and writers that return it.
  if (!err_) err_ = std::move(err);
  Close();
}

Task<conn::IoResult> KcpConn::Read(std::span<uint8_t> p) {
  if (p.empty()) co_return conn::IoResult{};
  auto self = shared_from_this();
  for (;;) {
    // Room freed in a full receive window is told to the peer at the next update.
    if (size_t n = kcp_.Recv(p); n > 0) co_return conn::IoResult{n, {}};
    // Checked after Recv, so bytes that KCP already has ready can still be read after a close.
    if (closed_) co_return conn::IoResult{0, err_ ? err_ : conn::kEOF};
    if (Passed(read_deadline_)) co_return conn::IoResult{0, conn::kTimeout};
    co_await readable_.Wait(read_deadline_);
  }
}

Task<conn::IoResult> KcpConn::Write(std::span<const uint8_t> p) {
  auto self = shared_from_this();
  for (;;) {
    if (closed_) co_return conn::IoResult{0, err_ ? err_ : kSessionClosed};
    if (Passed(write_deadline_)) co_return conn::IoResult{0, conn::kTimeout};
    // One free slot is enough to take all of p, so the queue can grow past the window: with a
    // window of 128, 127 waiting segments let the write through and 128 hold it back.
    if (kcp_.WaitSnd() < kcp_.SndWnd()) break;
    co_await writable_.Wait(write_deadline_);
  }
  kcp_.Send(p);
  kcp_.SetCurrent(NowMs());
  kcp_.Flush();
  co_return conn::IoResult{p.size(), {}};
}

Error KcpConn::Close() {
  if (closed_) return {};
  // Set before anything else, so that a nested call to Close returns at once and woken coroutines
  // see the session as closed.
  closed_ = true;
  timer_.cancel();
  pace_timer_.cancel();
  readable_.Wake();
  writable_.Wake();
  out_ready_.Wake();
  if (owns_pc_) pc_->Close();
  // Moved out first, so it runs once and its captures are released with the temporary. Keep it the
  // last step that touches members, as it may drop references to this session.
  if (on_close_) std::exchange(on_close_, nullptr)();
  return {};
}

Error KcpConn::SetReadDeadline(conn::Deadline t) {
  read_deadline_ = t;
  readable_.Wake();
  return {};
}

Error KcpConn::SetWriteDeadline(conn::Deadline t) {
  write_deadline_ = t;
  writable_.Wake();
  return {};
}

}  // namespace tarsel::transport::kcptun
