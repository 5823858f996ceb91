#pragma once
// Session: one proxied stream inside an underlay, as an engine connection.
//
// Flow control: each direction numbers its data segments from 0. A receiver tells the sender,
// on every segment it sends and in acknowledgements, the next sequence it expects (unack) and
// how many more segments it can hold (window); the sender keeps below unack + window. A
// receiver sends an acknowledgement when reading has freed a quarter of its room beyond what
// the sender may still send, or when the sender has run out of room.
//
// Closing ends both directions (the protocol has no half-close): a close request goes out,
// the peer answers with a close response, reads end with kEOF after the data that came before
// the peer's close, and with kClosed after the underlay ended.
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "transport/layer/session_stream.h"
#include "transport/mieru/underlay.h"

namespace tarsel::transport::mieru {

// Segments one session holds unread at most; what it announces as its window at the start.
inline constexpr uint16_t kReceiveWindow = 256;

class Session final : public layer::SessionStream<Session, Underlay> {
 public:
  using SessionStream::SessionStream;

  Error Close() override;
  Error CloseWrite() override { return Close(); }
  Error SetWriteDeadline(conn::Deadline t) override;

 private:
  friend class Underlay;

  Task<conn::IoResult> ReadHere(std::span<uint8_t> p) override;
  Task<conn::IoResult> WriteHere(std::span<const uint8_t> p) override;

  // From the underlay's reader.
  void OnOpened();
  // False when the peer broke the flow control (the underlay then ends).
  bool OnData(const Metadata& m, std::vector<uint8_t> payload);
  void OnPeerWindow(const Metadata& m);
  void OnPeerClosed();
  void OnUnderlayEnded();

  // The flow-control fields of a segment this side sends now.
  void Stamp(Metadata& m);
  uint16_t FreeWindow() const;
  void MaybeAcknowledge();
  void CloseHere();
  void Wake();

  // Receiving.
  std::deque<std::vector<uint8_t>> queue_;
  size_t head_read_ = 0;  // bytes of queue_.front() already read
  uint32_t receive_next_ = 0;
  uint32_t announced_unack_ = 0;
  uint16_t announced_window_ = kReceiveWindow;
  // Sending.
  uint32_t send_next_ = 0;
  uint32_t peer_unack_ = 0;
  uint16_t peer_window_ = kReceiveWindow;
  conn::Waiters writable_;
  // Client: the open response came (or no-wait mode does not wait for it).
  bool opened_ = false;
  conn::Waiters opened_wake_;

  bool closed_ = false;       // by this side: nothing more is sent or read
  bool peer_closed_ = false;  // reads end after the queue
  bool underlay_ended_ = false;
};

}  // namespace tarsel::transport::mieru
