#pragma once
// Kcp: the KCP reliable-delivery protocol (ARQ over datagrams), as the peers speak it.
//
// Segment: conv u32, cmd u8 (81 push, 82 ack, 83 window ask, 84 window tell), frg u8, wnd u16
// (free receive window), ts u32, sn u32, una u32 (all below are received), len u32, then len
// bytes; little-endian, 24-byte header. Several segments share one datagram up to the MTU.
// Driven by its owner: Input for arriving datagrams, Update on a timer, Send and Recv for data;
// datagrams leave through the output function given at creation. Not thread-safe.
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <vector>

namespace tarsel::transport::kcptun {

inline constexpr size_t kKcpOverhead = 24;

class Kcp {
 public:
  // `reserved` bytes stay free in front of each datagram for the layers below; the output
  // function gets the whole buffer (room included).
  using Output = std::function<void(std::span<uint8_t> datagram)>;
  Kcp(uint32_t conv, size_t reserved, Output output);

  uint32_t Conv() const { return conv_; }
  // Queues bytes to send; false when they need more fragments than the window allows
  // (message mode only).
  bool Send(std::span<const uint8_t> data);
  // Takes received bytes (up to p.size()); 0 when none is ready.
  size_t Recv(std::span<uint8_t> p);
  bool Readable() const;
  // A datagram's segments; false on a malformed datagram or a foreign conversation.
  bool Input(std::span<const uint8_t> data, bool ack_no_delay);
  // Time passes: flushes when the interval is due. `now` in milliseconds.
  void Update(uint32_t now);
  void Flush();
  // The clock Input measures round trips with; Update sets it too.
  void SetCurrent(uint32_t now) { current_ = now; }
  // Segments waiting to be sent or acknowledged.
  size_t WaitSnd() const { return snd_buf_.size() + snd_queue_.size(); }

  void SetNoDelay(int nodelay, int interval, int resend, int nc);
  void SetWndSize(int snd, int rcv);
  bool SetMtu(int mtu);
  void SetStreamMode(bool on) { stream_ = on; }
  uint32_t SndWnd() const { return snd_wnd_; }
  uint32_t Interval() const { return interval_; }

 private:
  struct Segment {
    uint32_t conv = 0, cmd = 0, frg = 0, wnd = 0, ts = 0, sn = 0, una = 0;
    uint32_t resendts = 0, rto = 0, fastack = 0, xmit = 0;
    bool acked = false;
    std::vector<uint8_t> data;
  };
  uint8_t* Encode(const Segment& s, uint8_t* p) const;
  void UpdateAck(int32_t rtt);
  void ShrinkBuf();
  void ParseAck(uint32_t sn);
  void ParseUna(uint32_t una);
  void ParseFastAck(uint32_t sn, uint32_t ts);
  void ParseData(Segment seg);
  uint32_t WndUnused() const;

  uint32_t conv_;
  size_t reserved_;
  Output output_;
  uint32_t mtu_ = 1400, mss_;
  uint32_t snd_una_ = 0, snd_nxt_ = 0, rcv_nxt_ = 0;
  uint32_t ssthresh_ = 2;
  int32_t rx_rttvar_ = 0, rx_srtt_ = 0;
  uint32_t rx_rto_ = 200, rx_minrto_ = 100;
  uint32_t snd_wnd_ = 32, rcv_wnd_ = 128, rmt_wnd_ = 128, cwnd_ = 0, probe_ = 0;
  uint32_t current_ = 0, interval_ = 100, ts_flush_ = 100;
  bool nodelay_ = false, updated_ = false;
  uint32_t ts_probe_ = 0, probe_wait_ = 0;
  uint32_t incr_ = 0;
  int fastresend_ = 0;
  bool nocwnd_ = false, stream_ = false;
  std::deque<Segment> snd_queue_, rcv_queue_, snd_buf_, rcv_buf_;
  std::vector<std::pair<uint32_t, uint32_t>> acklist_;  // (sn, ts)
  std::vector<uint8_t> buffer_;
  size_t recv_at_ = 0;  // bytes of rcv_queue_.front() already taken (stream reads)
};

}  // namespace tarsel::transport::kcptun
