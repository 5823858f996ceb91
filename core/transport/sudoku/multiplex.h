#pragma once
// Multiplexed Sudoku connections: after the handshake the client announces multiplexing with
// one KIP message, and from then on the connection carries a mux session with Sudoku framing
// (transport/mux): each stream's open frame names its target. The client side keeps one
// shared session per outbound (MultiplexDialer) and opens every stream in it.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "common/singleflight/singleflight.h"
#include "context/cancel/context.h"
#include "transport/mux/session.h"

namespace tarsel::transport::sudoku {

namespace conn = common::net::conn;

// The session settings both sides use.
mux::SessionConfig MultiplexSessionConfig();

// Waits `d` and is true, or is false as soon as `ctx` ends first.
conn::Task<bool> WaitMultiplexRetry(context::cancel::ContextPtr ctx, std::chrono::milliseconds d);

class MultiplexClient {
 public:
  // Sends the start message on a connection that finished its handshake and makes the client
  // session over it; the session owns the connection from then on. Over an HTTP tunnel the
  // session starts only once the tunnel is ready (or fails when it closes first or `ctx` ends).
  static conn::Task<Result<std::shared_ptr<MultiplexClient>>> Start(context::cancel::ContextPtr ctx,
                                                                    conn::ConnPtr c);

  // A new stream to `target` ("host:port"); usable at once, the server learns the target from
  // the open frame.
  conn::Task<Result<conn::ConnPtr>> Dial(context::cancel::ContextPtr ctx, std::string target);
  void Close();
  bool IsClosed() const;
  // Returns once the session has ended, or `ctx` has.
  conn::Task<void> WaitClosed(context::cancel::ContextPtr ctx);

 private:
  MultiplexClient(std::shared_ptr<mux::Session> s, context::cancel::ContextPtr ended)
      : session_(std::move(s)), ended_(std::move(ended)) {}
  std::shared_ptr<mux::Session> session_;
  // Ends when the session closes its carrier, which it does whichever way it ends.
  context::cancel::ContextPtr ended_;
};

class MultiplexServer {
 public:
  static Result<std::shared_ptr<MultiplexServer>> Accept(conn::ConnPtr c);

  // The next stream and its target "host:port". A stream whose open does not name an address
  // is closed, and the error ends the caller's accept loop.
  conn::Task<Result<std::pair<conn::ConnPtr, std::string>>> AcceptTCP();
  void Close();

 private:
  explicit MultiplexServer(std::shared_ptr<mux::Session> s) : session_(std::move(s)) {}
  std::shared_ptr<mux::Session> session_;
};

// One shared session for many dials: made on the first Dial (one creation at a time, however
// many callers wait). After the first stream opened, a maintenance task keeps a session ready:
// an ended one is replaced 250 ms later, and failed creations are retried after 250 ms,
// doubling up to 5 s, back to 250 ms once one succeeds.
class MultiplexDialer : public std::enable_shared_from_this<MultiplexDialer> {
 public:
  // Dials the server and runs the client handshake; the connection carries nothing yet.
  using BaseDialer =
      std::function<conn::Task<Result<conn::ConnPtr>>(context::cancel::ContextPtr ctx)>;
  // How the maintenance task waits (WaitMultiplexRetry); tests put a fake clock here.
  using RetryWait =
      std::function<conn::Task<bool>(context::cancel::ContextPtr ctx, std::chrono::milliseconds d)>;

  static constexpr std::chrono::milliseconds kFirstRetry{250};
  static constexpr std::chrono::milliseconds kLongestRetry{5000};
  static constexpr std::chrono::milliseconds kAfterSessionEnd{250};

  static Result<std::shared_ptr<MultiplexDialer>> New(BaseDialer base,
                                                      RetryWait wait = WaitMultiplexRetry);
  MultiplexDialer(BaseDialer base, RetryWait wait)
      : base_(std::move(base)), wait_(std::move(wait)) {}

  // A stream to `target`. A session that ended under the open is replaced once; a live
  // session's refusal (a bad target) is returned as it is.
  conn::Task<Result<conn::ConnPtr>> Dial(context::cancel::ContextPtr ctx, std::string target);
  // Closes the shared session and stops the maintenance task; later dials fail with "use of
  // closed network connection".
  void Close();

 private:
  // Starts the maintenance task on `ex`, once per dialer and never after Close.
  void StartMaintaining(conn::Executor ex);
  // Holds the dialer itself: the task may outlive every other owner until Close stops it.
  static conn::Task<void> Maintain(std::shared_ptr<MultiplexDialer> self,
                                   context::cancel::ContextPtr ctx);
  conn::Task<Result<std::shared_ptr<MultiplexClient>>> GetOrCreate(context::cancel::ContextPtr ctx);
  conn::Task<Result<std::shared_ptr<MultiplexClient>>> Create(context::cancel::ContextPtr ctx);
  void Discard(const std::shared_ptr<MultiplexClient>& dead);

  const BaseDialer base_;
  const RetryWait wait_;
  common::singleflight::Group<std::shared_ptr<MultiplexClient>> creating_;
  std::mutex mu_;
  std::shared_ptr<MultiplexClient> client_;
  bool maintaining_ = false;
  context::cancel::CancelFunc stop_maintaining_;
  bool closed_ = false;
};

}  // namespace tarsel::transport::sudoku
