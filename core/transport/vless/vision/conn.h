#pragma once
// The Vision flow over one VLESS stream (client and server alike). While the inner connection
// is in its TLS handshake every chunk crosses in a padded frame, so the lengths of the inner
// handshake records are hidden. When the inner connection turns out to be TLS 1.3 with a usable
// suite, both directions switch to the raw stream below the outer TLS: the inner records then
// cross once encrypted, not twice, and the stream copy may join the raw sockets. Otherwise
// framing ends and the inner bytes go on through the outer TLS.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "component/tls/raw_handover.h"
#include "transport/vless/vision/frame.h"
#include "transport/vless/vision/tls_filter.h"

namespace tarsel::transport::vless::vision {

namespace conn = common::net::conn;

class Conn final : public conn::Conn {
 public:
  // Use NewConn.
  Conn(conn::ConnPtr vless, conn::ConnPtr outer, conn::Conn* raw,
       component::tls::RawHandover* handover, const UserID& id);

  conn::Executor get_executor() override { return conn_->get_executor(); }
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override;
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override;
  Error Close() override;
  Error CloseWrite() override;
  conn::Addr LocalAddr() override { return conn_->LocalAddr(); }
  conn::Addr RemoteAddr() override { return conn_->RemoteAddr(); }
  Error SetDeadline(conn::Deadline t) override { return conn_->SetDeadline(t); }
  Error SetReadDeadline(conn::Deadline t) override { return conn_->SetReadDeadline(t); }
  Error SetWriteDeadline(conn::Deadline t) override { return conn_->SetWriteDeadline(t); }

  conn::Conn* Upstream() override;
  bool ReaderReplaceable() override { return read_direct_ && remaining_.empty(); }
  bool ReaderPossiblyReplaceable() override { return read_process_ || !remaining_.empty(); }
  bool WriterReplaceable() override { return write_direct_; }
  bool WriterPossiblyReplaceable() override { return write_filter_; }
  std::optional<bool> NeedHandshake() override { return write_once_id_.has_value(); }

 private:
  // Reads exactly p.size() bytes of the framed stream; kEOF when it ended before the first.
  conn::Task<Error> ReadFull(std::span<uint8_t> p);
  conn::Task<conn::IoResult> ReadFramed(std::span<uint8_t> p);
  conn::Task<conn::IoResult> WriteFramed(std::span<const uint8_t> p);
  // Hands out bytes of `remaining_`.
  size_t TakeRemaining(std::span<uint8_t> p);
  void Filter(std::span<const uint8_t> chunk);

  conn::ConnPtr conn_;   // the VLESS stream
  conn::ConnPtr outer_;  // the TLS connection below it, kept for `raw_`
  conn::Conn* raw_;      // the stream below the outer TLS
  component::tls::RawHandover* handover_;
  UserID id_;

  // Both directions feed the filter; the write side reads its findings.
  std::mutex filter_mutex_;
  TlsFilter filter_;

  // Read side.
  std::vector<uint8_t> remaining_;  // bytes read and not yet handed out
  size_t remaining_at_ = 0;
  size_t remaining_content_ = 0;
  size_t remaining_padding_ = 0;
  bool read_process_ = true;
  bool read_filter_id_ = true;
  uint8_t read_last_command_ = kCommandContinue;
  // Read by both directions (Upstream, Close) while one of them switches it.
  std::atomic<bool> read_direct_{false};

  // Write side.
  bool write_filter_ = true;
  std::atomic<bool> write_direct_{false};
  std::optional<UserID> write_once_id_;
};

// Puts the Vision flow on `vless`, the VLESS stream built on `outer`. `outer` (or a layer below
// it reached through layers that step aside for reading) must be a TLS connection that can hand
// over its raw stream and that settled TLS 1.3. Fails with "failed to use vision, maybe "tls" is
// not enable and "encryption" is empty" or "XTLS Vision based on TLS 1.3 outer connection".
Result<conn::ConnPtr> NewConn(conn::ConnPtr vless, conn::ConnPtr outer, const UserID& id);

}  // namespace tarsel::transport::vless::vision
