/*
 * Implements the KCP reliable transport without a clock or socket of its own: the caller supplies
 * time through Update and datagrams through Input, and finished datagrams leave through output_.
 * Send cuts bytes into segments on snd_queue_; Flush moves those the window admits to snd_buf_,
 * where they stay until acknowledged, and sends or resends them. Input handles acknowledgements
 * and sorts data into rcv_buf_, from which consecutive segments pass to rcv_queue_ for Recv. Flush
 * does nothing before the first Update.
 */
#include "transport/kcptun/kcp.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tarsel::transport::kcptun {

namespace {

constexpr uint32_t kRtoNoDelay = 30;
constexpr uint32_t kRtoMin = 100;
constexpr uint32_t kRtoMax = 60000;
constexpr uint32_t kCmdPush = 81;
constexpr uint32_t kCmdAck = 82;
constexpr uint32_t kCmdWindowAsk = 83;
constexpr uint32_t kCmdWindowTell = 84;
constexpr uint32_t kAskSend = 1;
constexpr uint32_t kAskTell = 2;
constexpr uint32_t kWndRcvMin = 128;
constexpr uint32_t kThreshMin = 2;
constexpr uint32_t kProbeInit = 7000;
constexpr uint32_t kProbeLimit = 120000;
// Message mode: fragments of one message (the frg byte).
constexpr size_t kMaxFragments = 255;

// Sequence numbers and times wrap at 32 bits, so order is judged by the signed difference: Diff(2,
// 0xfffffffe) is 4. This holds while the two are less than 2^31 apart.
int32_t Diff(uint32_t later, uint32_t earlier) {
  return static_cast<int32_t>(later - earlier);
}

uint8_t* Put(uint8_t* p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
  return p + bytes;
}
uint32_t Get(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i)
    v |= uint32_t(p[i]) << (8 * i);
  return v;
}

}  // namespace

Kcp::Kcp(uint32_t conv, size_t reserved, Output output)
    : conv_(conv), reserved_(reserved), output_(std::move(output)) {
  mss_ = mtu_ - kKcpOverhead - static_cast<uint32_t>(reserved_);
  buffer_.resize(mtu_);
}

uint8_t* Kcp::Encode(const Segment& s, uint8_t* p) const {
  p = Put(p, s.conv, 4);
  p = Put(p, s.cmd, 1);
  p = Put(p, s.frg, 1);
  p = Put(p, s.wnd, 2);
  p = Put(p, s.ts, 4);
  p = Put(p, s.sn, 4);
  p = Put(p, s.una, 4);
  return Put(p, static_cast<uint32_t>(s.data.size()), 4);
}

bool Kcp::Send(std::span<const uint8_t> data) {
  // Only segments still in snd_queue_ may grow; those in snd_buf_ may have been sent, and a resend
  // has to carry the same bytes.
  if (stream_ && !snd_queue_.empty()) {
    Segment& last = snd_queue_.back();
    if (last.data.size() < mss_) {
      const size_t take = std::min<size_t>(mss_ - last.data.size(), data.size());
      last.data.insert(last.data.end(), data.begin(), data.begin() + take);
      data = data.subspan(take);
    }
  }
  if (data.empty()) return true;
  const size_t count = (data.size() + mss_ - 1) / mss_;
  if (!stream_ && count > kMaxFragments) return false;
  for (size_t i = 0; i < count; ++i) {
    const size_t size = std::min<size_t>(mss_, data.size());
    Segment seg;
    seg.data.assign(data.begin(), data.begin() + size);
    // Counts down to 0 on the last fragment: with an mss_ of 1000, 2500 bytes give 2, 1, 0.
    seg.frg = stream_ ? 0 : static_cast<uint32_t>(count - i - 1);
    snd_queue_.push_back(std::move(seg));
    data = data.subspan(size);
  }
  return true;
}

bool Kcp::Readable() const {
  if (rcv_queue_.empty()) return false;
  if (stream_) return true;
  // A message is whole once its last fragment is queued.
  for (const Segment& s : rcv_queue_) {
    if (s.frg == 0) return true;
  }
  return false;
}

size_t Kcp::Recv(std::span<uint8_t> p) {
  if (!Readable()) return 0;
  const bool was_full = rcv_queue_.size() >= rcv_wnd_;
  size_t n = 0;
  while (!rcv_queue_.empty() && n < p.size()) {
    Segment& seg = rcv_queue_.front();
    const size_t take = std::min(seg.data.size() - recv_at_, p.size() - n);
    if (take > 0) std::memcpy(p.data() + n, seg.data.data() + recv_at_, take);
    n += take;
    recv_at_ += take;
    // The buffer is full before the segment is used up; recv_at_ keeps the place for the next
    // call.
    if (recv_at_ < seg.data.size()) break;
    const bool last = seg.frg == 0;
    rcv_queue_.pop_front();
    recv_at_ = 0;
    if (!stream_ && last) break;
  }
  while (!rcv_buf_.empty() && rcv_buf_.front().sn == rcv_nxt_ && rcv_queue_.size() < rcv_wnd_) {
    rcv_queue_.push_back(std::move(rcv_buf_.front()));
    rcv_buf_.pop_front();
    rcv_nxt_++;
  }
  // The peer may be waiting for room: tell it.
  if (was_full && rcv_queue_.size() < rcv_wnd_) probe_ |= kAskTell;
  return n;
}

// Smooths the round trip and its variation. With srtt 100, rttvar 20 and a sample of 180, delta is
// 80, rttvar becomes 35 and srtt 110; with interval_ 30 the timeout is 110 + 140 = 250 ms. The
// lower bound of 1 matters because an srtt of 0 means no sample yet.
void Kcp::UpdateAck(int32_t rtt) {
  if (rx_srtt_ == 0) {
    rx_srtt_ = rtt;
    rx_rttvar_ = rtt / 2;
  } else {
    // The time stamps come from the peer: an absurd round trip must not overflow the sums.
    const int64_t delta = std::abs(int64_t{rtt} - rx_srtt_);
    rx_rttvar_ = static_cast<int32_t>((3 * int64_t{rx_rttvar_} + delta) / 4);
    rx_srtt_ = static_cast<int32_t>(std::max<int64_t>((7 * int64_t{rx_srtt_} + rtt) / 8, 1));
  }
  const uint64_t rto = static_cast<uint64_t>(rx_srtt_) +
                       std::max<uint64_t>(interval_, 4 * static_cast<uint64_t>(rx_rttvar_));
  rx_rto_ = static_cast<uint32_t>(std::clamp<uint64_t>(rto, rx_minrto_, kRtoMax));
}

// snd_una_ is derived from snd_buf_, so Input calls this after each step that may remove segments.
void Kcp::ShrinkBuf() {
  snd_una_ = snd_buf_.empty() ? snd_nxt_ : snd_buf_.front().sn;
}

void Kcp::ParseAck(uint32_t sn) {
  if (Diff(sn, snd_una_) < 0 || Diff(sn, snd_nxt_) >= 0) return;
  for (auto it = snd_buf_.begin(); it != snd_buf_.end(); ++it) {
    if (it->sn == sn) {
      snd_buf_.erase(it);
      break;
    }
    if (Diff(sn, it->sn) < 0) break;
  }
}

void Kcp::ParseUna(uint32_t una) {
  while (!snd_buf_.empty() && Diff(una, snd_buf_.front().sn) > 0)
    snd_buf_.pop_front();
}

// Counts how often a later segment was acknowledged before this one. Input calls it once per
// datagram with the highest acknowledged number, so several acks in one datagram count as one.
void Kcp::ParseFastAck(uint32_t sn, uint32_t) {
  if (Diff(sn, snd_una_) < 0 || Diff(sn, snd_nxt_) >= 0) return;
  for (Segment& seg : snd_buf_) {
    if (Diff(sn, seg.sn) < 0) break;
    if (sn != seg.sn) seg.fastack++;
  }
}

void Kcp::ParseData(Segment seg) {
  const uint32_t sn = seg.sn;
  if (Diff(sn, rcv_nxt_ + rcv_wnd_) >= 0 || Diff(sn, rcv_nxt_) < 0) return;
  auto it = rcv_buf_.end();
  bool repeat = false;
  // Walks back to the place that keeps rcv_buf_ sorted: 7 going into 5, 6, 9 stops at 6 and lands
  // before 9.
  while (it != rcv_buf_.begin()) {
    auto prev = std::prev(it);
    if (prev->sn == sn) {
      repeat = true;
      break;
    }
    if (Diff(sn, prev->sn) > 0) break;
    it = prev;
  }
  if (!repeat) rcv_buf_.insert(it, std::move(seg));
  while (!rcv_buf_.empty() && rcv_buf_.front().sn == rcv_nxt_ && rcv_queue_.size() < rcv_wnd_) {
    rcv_queue_.push_back(std::move(rcv_buf_.front()));
    rcv_buf_.pop_front();
    rcv_nxt_++;
  }
}

bool Kcp::Input(std::span<const uint8_t> data, bool ack_no_delay) {
  if (data.size() < kKcpOverhead) return false;
  const uint32_t prev_una = snd_una_;
  bool have_ack = false;
  uint32_t max_ack = 0, latest_ts = 0;
  while (data.size() >= kKcpOverhead) {
    const uint8_t* p = data.data();
    const uint32_t conv = Get(p, 4), cmd = Get(p + 4, 1), frg = Get(p + 5, 1), wnd = Get(p + 6, 2);
    const uint32_t ts = Get(p + 8, 4), sn = Get(p + 12, 4), una = Get(p + 16, 4),
                   len = Get(p + 20, 4);
    data = data.subspan(kKcpOverhead);
    // A bad segment ends the datagram, but what the earlier segments in it did stays done.
    if (conv != conv_ || data.size() < len) return false;
    if (cmd < kCmdPush || cmd > kCmdWindowTell) return false;
    rmt_wnd_ = wnd;
    ParseUna(una);
    ShrinkBuf();
    if (cmd == kCmdAck) {
      if (Diff(current_, ts) >= 0) UpdateAck(Diff(current_, ts));
      ParseAck(sn);
      ShrinkBuf();
      if (!have_ack || Diff(sn, max_ack) > 0) {
        max_ack = sn;
        latest_ts = ts;
      }
      have_ack = true;
    } else if (cmd == kCmdPush) {
      if (Diff(sn, rcv_nxt_ + rcv_wnd_) < 0) {
        // Data already received is acknowledged again, since the first ack may have been lost and
        // the peer would keep resending. Data beyond the window gets no ack.
        acklist_.emplace_back(sn, ts);
        if (Diff(sn, rcv_nxt_) >= 0) {
          Segment seg;
          seg.conv = conv;
          seg.cmd = cmd;
          seg.frg = frg;
          seg.wnd = wnd;
          seg.ts = ts;
          seg.sn = sn;
          seg.una = una;
          seg.data.assign(data.begin(), data.begin() + len);
          ParseData(std::move(seg));
        }
      }
    } else if (cmd == kCmdWindowAsk) {
      probe_ |= kAskTell;
    }
    data = data.subspan(len);
  }
  if (have_ack) ParseFastAck(max_ack, latest_ts);
  // The window grows only when snd_una_ advanced: by a whole segment below ssthresh_, and by a
  // fraction above it. With mss_ 1000 and incr_ 10000, the fraction is 100 + 62 bytes.
  if (Diff(snd_una_, prev_una) > 0 && cwnd_ < rmt_wnd_) {
    if (cwnd_ < ssthresh_) {
      cwnd_++;
      incr_ += mss_;
    } else {
      if (incr_ < mss_) incr_ = mss_;
      incr_ += (mss_ * mss_) / incr_ + mss_ / 16;
      if ((cwnd_ + 1) * mss_ <= incr_) cwnd_ = (incr_ + mss_ - 1) / mss_;
    }
    if (cwnd_ > rmt_wnd_) {
      cwnd_ = rmt_wnd_;
      incr_ = rmt_wnd_ * mss_;
    }
  }
  if (ack_no_delay && !acklist_.empty()) Flush();
  return true;
}

uint32_t Kcp::WndUnused() const {
  return rcv_queue_.size() < rcv_wnd_ ? rcv_wnd_ - static_cast<uint32_t>(rcv_queue_.size()) : 0;
}

void Kcp::Flush() {
  if (!updated_) return;
  const uint32_t current = current_;
  uint8_t* const start = buffer_.data() + reserved_;
  uint8_t* ptr = start;
  // Sends what is collected if need more bytes would pass mtu_. The reserved_ bytes in front count
  // towards the limit. The buffer is then reused, so output_ has to be done with the bytes when it
  // returns.
  auto make_space = [&](size_t need) {
    if (static_cast<size_t>(ptr - buffer_.data()) + need > mtu_) {
      output_({buffer_.data(), static_cast<size_t>(ptr - buffer_.data())});
      ptr = start;
    }
  };
  Segment seg;
  seg.conv = conv_;
  seg.cmd = kCmdAck;
  seg.wnd = WndUnused();
  seg.una = rcv_nxt_;
  for (const auto& [sn, ts] : acklist_) {
    make_space(kKcpOverhead);
    seg.sn = sn;
    seg.ts = ts;
    ptr = Encode(seg, ptr);
  }
  acklist_.clear();

  // The peer's notice of a reopened window can be lost, so a closed window is probed at growing
  // intervals: 7000 ms, then 10500, 15750 and so on up to 120000.
  if (rmt_wnd_ == 0) {
    if (probe_wait_ == 0) {
      probe_wait_ = kProbeInit;
      ts_probe_ = current + probe_wait_;
    } else if (Diff(current, ts_probe_) >= 0) {
      probe_wait_ = std::max(probe_wait_, kProbeInit);
      probe_wait_ = std::min(probe_wait_ + probe_wait_ / 2, kProbeLimit);
      ts_probe_ = current + probe_wait_;
      probe_ |= kAskSend;
    }
  } else {
    ts_probe_ = 0;
    probe_wait_ = 0;
  }
  seg.sn = 0;
  seg.ts = 0;
  if (probe_ & kAskSend) {
    seg.cmd = kCmdWindowAsk;
    make_space(kKcpOverhead);
    ptr = Encode(seg, ptr);
  }
  if (probe_ & kAskTell) {
    seg.cmd = kCmdWindowTell;
    make_space(kKcpOverhead);
    ptr = Encode(seg, ptr);
  }
  probe_ = 0;

  // With snd_una_ 100 and a resulting window of 4, segments up to number 103 may be in flight.
  uint32_t cwnd = std::min(snd_wnd_, rmt_wnd_);
  if (!nocwnd_) cwnd = std::min(cwnd_, cwnd);
  while (Diff(snd_nxt_, snd_una_ + cwnd) < 0 && !snd_queue_.empty()) {
    Segment s = std::move(snd_queue_.front());
    snd_queue_.pop_front();
    s.conv = conv_;
    s.cmd = kCmdPush;
    s.ts = current;
    s.sn = snd_nxt_++;
    s.resendts = current;
    s.rto = rx_rto_;
    snd_buf_.push_back(std::move(s));
  }

  const uint32_t resent = fastresend_ > 0 ? static_cast<uint32_t>(fastresend_) : 0xffffffffu;
  const uint32_t rtomin = nodelay_ ? 0 : (rx_rto_ >> 3);
  bool change = false, lost = false;
  for (Segment& s : snd_buf_) {
    bool send = false;
    if (s.xmit == 0) {
      send = true;
      s.xmit++;
      s.rto = rx_rto_;
      s.resendts = current + s.rto + rtomin;
    } else if (Diff(current, s.resendts) >= 0) {
      send = true;
      s.xmit++;
      // Each timeout lengthens the next wait: with rx_rto_ at 200, an rto of 200 becomes 300 in
      // nodelay mode and 400 otherwise.
      s.rto += nodelay_ ? s.rto / 2 : std::max(s.rto, rx_rto_);
      s.resendts = current + s.rto;
      lost = true;
    } else if (s.fastack >= resent) {
      send = true;
      s.xmit++;
      s.fastack = 0;
      s.resendts = current + s.rto;
      change = true;
    }
    if (!send) continue;
    s.ts = current;
    s.wnd = seg.wnd;
    s.una = rcv_nxt_;
    make_space(kKcpOverhead + s.data.size());
    ptr = Encode(s, ptr);
    if (!s.data.empty()) std::memcpy(ptr, s.data.data(), s.data.size());
    ptr += s.data.size();
  }
  if (ptr != start) output_({buffer_.data(), static_cast<size_t>(ptr - buffer_.data())});

  // Loss seen through later acks halves the threshold: 20 in flight and resent 2 give ssthresh_ 10
  // and cwnd_ 12. A timeout restarts from one segment, and is handled second so that it wins when
  // both occurred.
  if (change) {
    const uint32_t inflight = snd_nxt_ - snd_una_;
    ssthresh_ = std::max(inflight / 2, kThreshMin);
    cwnd_ = ssthresh_ + resent;
    incr_ = cwnd_ * mss_;
  }
  if (lost) {
    ssthresh_ = std::max(cwnd / 2, kThreshMin);
    cwnd_ = 1;
    incr_ = mss_;
  }
  if (cwnd_ < 1) {
    cwnd_ = 1;
    incr_ = mss_;
  }
}

void Kcp::Update(uint32_t now) {
  current_ = now;
  if (!updated_) {
    updated_ = true;
    ts_flush_ = current_;
  }
  int32_t slap = Diff(current_, ts_flush_);
  if (slap >= 10000 || slap < -10000) {
    ts_flush_ = current_;
    slap = 0;
  }
  if (slap >= 0) {
    ts_flush_ += interval_;
    // Missed flushes are skipped, not made up: due at 100 with interval 10 but called at 135, the
    // next is set to 145.
    if (Diff(current_, ts_flush_) >= 0) ts_flush_ = current_ + interval_;
    Flush();
  }
}

// A negative argument leaves that setting alone, and only an nc of exactly 1 turns the congestion
// window off.
void Kcp::SetNoDelay(int nodelay, int interval, int resend, int nc) {
  if (nodelay >= 0) {
    nodelay_ = nodelay != 0;
    rx_minrto_ = nodelay_ ? kRtoNoDelay : kRtoMin;
  }
  if (interval >= 0) interval_ = static_cast<uint32_t>(std::clamp(interval, 10, 5000));
  if (resend >= 0) fastresend_ = resend;
  if (nc >= 0) nocwnd_ = nc == 1;
}

void Kcp::SetWndSize(int snd, int rcv) {
  if (snd > 0) snd_wnd_ = static_cast<uint32_t>(snd);
  if (rcv > 0) rcv_wnd_ = std::max(static_cast<uint32_t>(rcv), kWndRcvMin);
}

// Refuses an mtu without room for one payload byte, which keeps mss_ above zero for the divisions
// in Send and Input. Call it before the first Send: queued segments keep the size they were cut
// to, and Flush needs them to fit buffer_.
bool Kcp::SetMtu(int mtu) {
  if (mtu < 50 || static_cast<size_t>(mtu) < kKcpOverhead + reserved_ + 1) return false;
  mtu_ = static_cast<uint32_t>(mtu);
  mss_ = mtu_ - kKcpOverhead - static_cast<uint32_t>(reserved_);
  buffer_.assign(mtu_, 0);
  return true;
}

}  // namespace tarsel::transport::kcptun
