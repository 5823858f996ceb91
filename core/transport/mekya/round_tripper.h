#pragma once
// RoundTripper: how a mekya client posts its requests. It speaks HTTP/2 when the server's TLS
// handshake chose "h2" and HTTP/1.1 otherwise, with connections only from the client's dial
// function (which alone decides where to connect and what TLS offers). The choice is known
// only after a connection was dialled for one side, so the last choice is remembered per
// server address; a connection dialled by the wrong side is parked for the other side to take
// within 60 seconds, and the request is tried on the other side, 5 attempts in all.
//
// Everything runs on one executor (the client's): its connections are made there, and the
// callers await on it.
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/cancel/context.h"
#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/waiters.h"
#include "component/http/url.h"
#include "component/http2/transport.h"

namespace tarsel::transport::mekya {

namespace conn = common::net::conn;
namespace cancel = common::cancel;

// A connection from the dial function, with what its TLS handshake chose. `tls` is false for a
// stream whose handshake tells nothing (plain TCP, or a camouflage layer): whichever side
// asked for it then uses it.
struct DialedConn {
  conn::ConnPtr conn;
  std::string alpn;
  bool tls = false;
};
using DialFunc = std::function<conn::Task<Result<DialedConn>>(cancel::ContextPtr)>;

extern const Error kTryAgain;       // "mekya: incorrect ALPN negotiated, try again"
extern const Error kIncorrectALPN;  // "mekya: incorrect ALPN negotiated"

inline constexpr int kAttempts = 5;
inline constexpr std::chrono::seconds kParkedLifetime{60};

// One POST of a session.
struct PostRequest {
  std::string session_id;  // the value of "X-Session-ID"
  std::vector<uint8_t> body;
  // Told the addresses of the connection the request went on.
  std::function<void(const conn::Addr&, const conn::Addr&)> obtained;
};

// The answer to a POST: its status and its body as it streams in.
class PostResponse {
 public:
  virtual ~PostResponse() = default;
  virtual int Status() const = 0;
  // At least one byte; kEOF at the end of the body.
  virtual conn::Task<conn::IoResult> Read(std::span<uint8_t> p) = 0;
  // Abandons the response (its connection, for HTTP/1.1).
  virtual void Cancel() = 0;
};
using PostResponsePtr = std::unique_ptr<PostResponse>;

// The server address of a URL: host and port, "443" without one, brackets for IPv6.
std::string RoundTripAddr(const component::http::Url& url);

class RoundTripper : public std::enable_shared_from_this<RoundTripper> {
 public:
  // `url` is a normalized https URL. A parked connection is closed after `parked_lifetime`
  // unless taken (tests shorten it).
  static Result<std::shared_ptr<RoundTripper>> New(
      conn::Executor ex, DialFunc dial, const std::string& url, int64_t h2_pool_size,
      std::chrono::milliseconds parked_lifetime = kParkedLifetime);
  RoundTripper(conn::Executor ex, DialFunc dial, component::http::Url url, int64_t h2_pool_size,
               std::chrono::milliseconds parked_lifetime);
  ~RoundTripper();

  conn::Executor get_executor() const { return ex_; }
  // On the round tripper's executor.
  conn::Task<Result<PostResponsePtr>> RoundTrip(cancel::ContextPtr ctx, PostRequest request);
  // Closes the parked and idle connections and the HTTP/2 ones; later dials fail with
  // "use of closed network connection". On the round tripper's executor.
  void Close();

  // The dial routine of both sides, one dial at a time: a connection parked for `h2_side`, or
  // a new one, or kTryAgain when the server is known, or now found, to choose the other side.
  conn::Task<Result<conn::ConnPtr>> DialFor(cancel::ContextPtr ctx, bool h2_side);

  // What tests look at.
  size_t H2Transports() const { return h2_.size(); }
  size_t ParkedConns() const { return pending_.size(); }
  bool RemembersH1() const;

 private:
  struct Parked {
    conn::ConnPtr conn;
    std::shared_ptr<boost::asio::steady_timer> timer;
  };
  using ParkedKey = std::pair<std::string, bool>;  // address, selected "h2"

  conn::Task<Result<PostResponsePtr>> RoundTripH2(PostRequest& request);
  conn::Task<Result<PostResponsePtr>> RoundTripH1(cancel::ContextPtr ctx, PostRequest& request);
  conn::Task<Result<conn::ConnPtr>> DialLocked(cancel::ContextPtr ctx, bool h2_side);
  void Park(const ParkedKey& key, conn::ConnPtr c);
  component::http2::Transport& NextH2();

  conn::Executor ex_;
  DialFunc dial_;
  component::http::Url url_;
  std::string addr_;
  std::chrono::milliseconds parked_lifetime_;
  conn::AsyncMutex mu_;
  std::map<std::string, bool> connect_with_h1_;
  std::map<ParkedKey, Parked> pending_;
  bool closed_ = false;
  std::vector<std::unique_ptr<component::http2::Transport>> h2_;
  size_t next_h2_ = 0;
  // HTTP/1.1 connections whose last response ended cleanly, ready for the next request.
  std::vector<conn::ConnPtr> idle_h1_;

  friend class H1Response;
  void ReturnIdle(conn::ConnPtr c);
};

}  // namespace tarsel::transport::mekya
