#pragma once
// One client HTTP/3 session shared by every stream towards one server. Its QUIC connection is
// dialled when the first stream needs it, by one caller while the others wait for it, and again
// once it has ended or a stream could not be opened on it.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "common/errors/result.h"
#include "common/singleflight/singleflight.h"
#include "context/cancel/context.h"
#include "transport/quic/http3/live_session.h"
#include "transport/quic/quic_conn.h"

namespace tarsel::transport::quic::http3 {

class SharedSession {
 public:
  using DialQuicFn =
      std::function<nc::Task<Result<std::shared_ptr<QuicConn>>>(context::cancel::ContextPtr)>;
  // No connection is dialled once `run_ctx` has ended.
  SharedSession(DialQuicFn dial, context::cancel::ContextPtr run_ctx,
                Session::Options options = {});

  // The working session, dialled first when there is none.
  nc::Task<Result<std::shared_ptr<LiveSession>>> Get(context::cancel::ContextPtr ctx);
  // Forgets `live` if it is the shared one, and closes it (in the background).
  void Drop(const std::shared_ptr<LiveSession>& live);
  // Drops the shared session; streams on it end.
  void Close();
  // The shared session, if there is one.
  std::shared_ptr<LiveSession> Current();
  // QUIC connections dialled so far, for tests.
  int Dials() const { return dials_.load(); }

 private:
  nc::Task<Result<std::shared_ptr<LiveSession>>> Dial(context::cancel::ContextPtr ctx);

  DialQuicFn dial_;
  context::cancel::ContextPtr run_ctx_;
  Session::Options options_;
  std::mutex mu_;
  std::shared_ptr<LiveSession> live_;  // under mu_
  common::singleflight::Group<std::shared_ptr<LiveSession>> dialing_;
  std::atomic<int> dials_{0};
};

}  // namespace tarsel::transport::quic::http3
