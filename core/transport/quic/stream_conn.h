#pragma once
// One QUIC stream as an engine stream connection. Reads take the stream's in-order bytes (kEOF
// after the peer's FIN, its reset as an error); writes queue at most kSendBuffer bytes that the
// peer has not acknowledged yet, so a slow peer slows the writer down instead of growing
// memory; CloseWrite sends FIN. Close sends FIN if it was not sent and asks the peer to stop
// sending. When the connection ends, every operation fails with its error.
#include <memory>

#include "common/net/conn/conn.h"
#include "transport/quic/streams.h"

namespace tarsel::transport::quic {

class StreamConn final : public nc::Conn {
 public:
  StreamConn(std::shared_ptr<QuicStreams> streams, uint64_t id);
  ~StreamConn() override;

  uint64_t Id() const { return id_; }
  // Abandons both directions with `code` (RESET_STREAM and STOP_SENDING).
  void Reset(uint64_t code);

  nc::Executor get_executor() override;
  nc::Task<nc::IoResult> Read(std::span<uint8_t> p) override;
  nc::Task<nc::IoResult> Write(std::span<const uint8_t> p) override;
  Error Close() override;
  Error CloseWrite() override;
  nc::Addr LocalAddr() override;
  nc::Addr RemoteAddr() override;
  Error SetReadDeadline(nc::Deadline t) override;
  Error SetWriteDeadline(nc::Deadline t) override;

  static constexpr size_t kSendBuffer = 2 << 20;

 private:
  friend class QuicStreams;
  Connection& Quic() { return streams_->Conn().Quic(); }
  // Wakes this stream's reader and every waiting writer (each re-checks its own stream).
  void Wake() {
    readable_.Wake();
    streams_->room_.Wake();
  }

  std::shared_ptr<QuicStreams> streams_;
  uint64_t id_;
  nc::Waiters readable_;
  nc::Deadline read_deadline_ = nc::kNoDeadline;
  nc::Deadline write_deadline_ = nc::kNoDeadline;
  bool eof_ = false;
  bool write_closed_ = false;
  bool closed_ = false;
};

}  // namespace tarsel::transport::quic
