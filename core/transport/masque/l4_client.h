#pragma once
// The L4 proxy mode of a MASQUE client: each TCP connection is one plain HTTP/3 CONNECT
// (RFC 9114 section 4.4) to a literal IP and port, and all of them share one QUIC connection.
// That connection is dialled when the first stream needs it, by one caller while the others
// wait for it, and again after a stream could not be opened on it.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "common/singleflight/singleflight.h"
#include "context/cancel/context.h"
#include "transport/quic/http3/live_session.h"
#include "transport/quic/quic_conn.h"

namespace tarsel::transport::masque {

namespace nc = common::net::conn;

class L4Client : public std::enable_shared_from_this<L4Client> {
 public:
  using DialQuicFn =
      std::function<nc::Task<Result<std::shared_ptr<quic::QuicConn>>>(context::cancel::ContextPtr)>;
  // No connection is dialled once `run_ctx` has ended.
  L4Client(DialQuicFn dial, context::cancel::ContextPtr run_ctx);

  // A stream to `target` ("host:port"); a refusal reads "CONNECT rejected with status <n>".
  nc::Task<Result<nc::ConnPtr>> DialContext(context::cancel::ContextPtr ctx, std::string target);
  // Closes the shared connection (in the background); streams on it end.
  void Close();
  // QUIC connections dialled so far, for tests.
  int Dials() const { return dials_.load(); }

 private:
  nc::Task<Result<std::shared_ptr<quic::http3::LiveSession>>> Shared(
      context::cancel::ContextPtr ctx);
  nc::Task<Result<std::shared_ptr<quic::http3::LiveSession>>> DialShared(
      context::cancel::ContextPtr ctx);
  // Forgets `live` if it is the shared one, and closes it.
  void Drop(const std::shared_ptr<quic::http3::LiveSession>& live);

  DialQuicFn dial_;
  context::cancel::ContextPtr run_ctx_;
  std::mutex mu_;
  std::shared_ptr<quic::http3::LiveSession> live_;  // under mu_
  common::singleflight::Group<std::shared_ptr<quic::http3::LiveSession>> dialing_;
  std::atomic<int> dials_{0};
};

}  // namespace tarsel::transport::masque
