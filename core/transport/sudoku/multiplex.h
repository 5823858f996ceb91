#pragma once
// Multiplexed Sudoku connections: after the handshake the client announces multiplexing with
// one KIP message, and from then on the connection carries a mux session with Sudoku framing
// (transport/mux): each stream's open frame names its target. The client side keeps one
// shared session per outbound (MultiplexDialer) and opens every stream in it.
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

class MultiplexClient {
 public:
  // Sends the start message on a connection that finished its handshake and makes the client
  // session over it; the session owns the connection from then on.
  static conn::Task<Result<std::shared_ptr<MultiplexClient>>> Start(conn::ConnPtr c);

  // A new stream to `target` ("host:port"); usable at once, the server learns the target from
  // the open frame.
  conn::Task<Result<conn::ConnPtr>> Dial(context::cancel::ContextPtr ctx, std::string target);
  void Close();
  bool IsClosed() const;

 private:
  explicit MultiplexClient(std::shared_ptr<mux::Session> s) : session_(std::move(s)) {}
  std::shared_ptr<mux::Session> session_;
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
// many callers wait), replaced on the next Dial once it ended.
class MultiplexDialer {
 public:
  // Dials the server and runs the client handshake; the connection carries nothing yet.
  using BaseDialer =
      std::function<conn::Task<Result<conn::ConnPtr>>(context::cancel::ContextPtr ctx)>;

  static Result<std::shared_ptr<MultiplexDialer>> New(BaseDialer base);
  explicit MultiplexDialer(BaseDialer base) : base_(std::move(base)) {}

  // A stream to `target`. A session that ended under the open is replaced once; a live
  // session's refusal (a bad target) is returned as it is.
  conn::Task<Result<conn::ConnPtr>> Dial(context::cancel::ContextPtr ctx, std::string target);
  // Closes the shared session; later dials fail with "use of closed network connection".
  void Close();

 private:
  conn::Task<Result<std::shared_ptr<MultiplexClient>>> GetOrCreate(context::cancel::ContextPtr ctx);
  conn::Task<Result<std::shared_ptr<MultiplexClient>>> Create(context::cancel::ContextPtr ctx);
  void Discard(const std::shared_ptr<MultiplexClient>& dead);

  const BaseDialer base_;
  common::singleflight::Group<std::shared_ptr<MultiplexClient>> creating_;
  std::mutex mu_;
  std::shared_ptr<MultiplexClient> client_;
  bool closed_ = false;
};

}  // namespace tarsel::transport::sudoku
