#pragma once
// Session: one HTTP/2 connection (nghttp2) over any engine Conn, as client or as server.
//
// nghttp2 only turns bytes into frames and back (its memory interface); the session feeds it
// from one reading coroutine and sends what it produces from one writing coroutine, both on
// the Conn's executor, where nghttp2 is only ever touched. Public operations may be called
// from any executor and hop there.
//
// Incoming body bytes are credited back to the peer (WINDOW_UPDATE) only once the stream's
// reader took them, so a stalled reader stops its sender instead of growing a buffer.
#include <nghttp2/nghttp2.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/waiters.h"
#include "component/http2/fields.h"
#include "component/http2/handler.h"
#include "component/http2/settings.h"
#include "component/http2/stream.h"

namespace tarsel::component::http2 {

// A request a client sends. The body, when there is one, is written through the stream that
// Open gives.
struct ClientRequest {
  std::string method = "GET";
  std::string scheme = "https";
  std::string authority;
  std::string path = "/";
  Fields fields;
  bool has_body = false;
};

// A whole response as Exchange gathers it.
struct ClientResponse {
  ResponseHead head;
  std::string body;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  enum class Role { kClient, kServer };

  // Use Client or Server.
  Session(Role role, common::net::conn::ConnPtr conn, Settings settings, Handler handler);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // A client speaking HTTP/2 at once (prior knowledge, or after ALPN chose "h2"). It runs by
  // itself until closed or broken.
  static Result<std::shared_ptr<Session>> Client(common::net::conn::ConnPtr conn,
                                                 Settings settings = {});
  // A server answering every request with `handler`. `preread` holds bytes a router already
  // took from the connection (the start of the client's preface). Run it with Serve.
  static Result<std::shared_ptr<Session>> Server(common::net::conn::ConnPtr conn, Handler handler,
                                                 Settings settings = {},
                                                 std::vector<uint8_t> preread = {});

  // Runs the connection until it ends; gives why it ended (empty for an orderly end).
  // Called once, on the connection's executor; a client calls it itself.
  Task<Error> Serve();

  // Client: sends the request head and gives the stream (its response through Response()).
  Task<Result<StreamPtr>> Open(const ClientRequest& request);
  // Client: a request without a body and its whole response, for small exchanges (a DNS
  // query): one task on the connection's executor sends the head and gathers the response
  // head and the body of a 200 answer (at most `max_body` bytes; any other status ends the
  // exchange at its head). Past `deadline` it fails with kTimeout; a cancelled caller gets an
  // error at once. The stream is reset whenever the exchange ends early. The request is kept,
  // not copied, until its head has gone out.
  Task<Result<ClientResponse>> Exchange(std::shared_ptr<const ClientRequest> request,
                                        size_t max_body, common::net::conn::Deadline deadline);
  // Sends a PING and waits for its answer (or the ping time-out, which closes the connection).
  Task<Error> Ping();
  // GOAWAY: streams already open go on, no new one is taken, and the connection closes when
  // the last one ends.
  void Shutdown();
  // Closes the connection now; every stream fails.
  void Close();

  // False once closed, broken or going away (either side's GOAWAY).
  bool CanTakeNewRequest() const;
  bool Closed() const { return closed_.load(); }
  // Streams open now, with the places a Transport reserved for requests about to be made.
  int ActiveStreams() const { return active_.load() + reserved_.load(); }
  // How many streams the peer lets this side open at once (SETTINGS_MAX_CONCURRENT_STREAMS).
  uint32_t PeerMaxStreams() const { return peer_max_streams_.load(); }
  common::net::conn::Addr LocalAddr() const { return local_; }
  common::net::conn::Addr RemoteAddr() const { return remote_; }
  common::net::conn::Executor get_executor() const { return executor_; }

  // Runs `task` on the connection's executor and gives its result on the caller's.
  template <class T>
  Task<T> OnExecutor(Task<T> task) {
    auto here = co_await boost::asio::this_coro::executor;
    if (here == executor_) {
      T out = co_await std::move(task);
      co_return out;
    }
    // Through an optional: the hop needs a default value, which a Result has not.
    std::optional<T> out = co_await boost::asio::co_spawn(executor_, Optional(std::move(task)),
                                                          boost::asio::use_awaitable);
    co_return std::move(*out);
  }

 private:
  friend class Stream;
  friend class Transport;
  template <class T>
  static Task<std::optional<T>> Optional(Task<T> task) {
    T out = co_await std::move(task);
    co_return std::optional<T>(std::move(out));
  }
  class ResponseWriterImpl;

  Error Init(std::vector<uint8_t> preread);
  Task<void> ServeDetached();
  Task<void> WriteLoop();
  Task<void> PingLoop();
  Task<Result<StreamPtr>> OpenHere(std::shared_ptr<const ClientRequest> request, bool reserved);
  // Open and OpenReserved: runs OpenHere on the connection's executor from any thread.
  Task<Result<StreamPtr>> OpenFromAnyThread(const ClientRequest& request, bool reserved);
  // Runs ExchangeHere on the connection's executor, hopping there when called elsewhere.
  Task<Result<ClientResponse>> ExchangeOnExecutor(std::shared_ptr<const ClientRequest> request,
                                                  size_t max_body,
                                                  common::net::conn::Deadline deadline,
                                                  bool reserved);
  Task<std::optional<Result<ClientResponse>>> ExchangeHere(
      std::shared_ptr<const ClientRequest> request, size_t max_body,
      common::net::conn::Deadline deadline, bool reserved);
  // Submits the request head of `stream` (kept with it until the stream goes).
  Error Submit(Stream& stream, std::shared_ptr<const ClientRequest> request);
  // A place for one more request of a Transport while the peer's limit leaves one; the
  // Transport's Open or Exchange that follows takes it over. `force` takes it anyway.
  bool Reserve(bool force);
  Task<Result<StreamPtr>> OpenReserved(const ClientRequest& request);
  Task<Result<ClientResponse>> ExchangeReserved(std::shared_ptr<const ClientRequest> request,
                                                size_t max_body,
                                                common::net::conn::Deadline deadline);
  Task<Error> PingHere();
  Task<void> RunHandler(StreamPtr stream);
  // Ends the connection (idempotent): closes the Conn and fails every stream with `err`.
  void Fail(const Error& err);
  // Something for the writer: frames to send or a window to credit.
  void WakeWriter() { write_wake_.Wake(); }
  // The reader of `stream` took n bytes: credit them to the peer.
  void Consumed(Stream& stream, size_t n);
  void ResumeData(Stream& stream);
  // The stream's reader gave it up: what it left unread is credited back, and what still comes
  // on arrival. Uncredited, every stream closed unread shrank the connection's window for good,
  // until no stream on the connection could receive at all.
  void DiscardUnread(Stream& stream);

  // nghttp2 callbacks (user_data is the Session).
  static int OnBeginHeaders(nghttp2_session*, const nghttp2_frame*, void*);
  static int OnHeader(nghttp2_session*, const nghttp2_frame*, const uint8_t*, size_t,
                      const uint8_t*, size_t, uint8_t, void*);
  static int OnFrameRecv(nghttp2_session*, const nghttp2_frame*, void*);
  static int OnDataChunk(nghttp2_session*, uint8_t, int32_t, const uint8_t*, size_t, void*);
  static int OnStreamClose(nghttp2_session*, int32_t, uint32_t, void*);
  static ssize_t ReadLength(nghttp2_session*, uint8_t, int32_t, int32_t, int32_t, uint32_t, void*);
  static ssize_t ReadBody(nghttp2_session*, int32_t, uint8_t*, size_t, uint32_t*,
                          nghttp2_data_source*, void*);

  const Role role_;
  common::net::conn::ConnPtr conn_;
  const Settings settings_;
  Handler handler_;
  common::net::conn::Executor executor_;
  common::net::conn::Addr local_;
  common::net::conn::Addr remote_;
  nghttp2_session* session_ = nullptr;
  std::vector<uint8_t> preread_;

  std::map<int32_t, StreamPtr> streams_;
  common::net::conn::Waiters write_wake_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> going_away_{false};
  std::atomic<int> active_{0};
  std::atomic<int> reserved_{0};
  // Until the peer's SETTINGS tell: the least that RFC 9113 asks a peer to allow.
  std::atomic<uint32_t> peer_max_streams_{100};
  Error closed_err_;

  // PINGs sent and answered, and when the peer last sent a frame.
  uint64_t pings_sent_ = 0;
  uint64_t pings_answered_ = 0;
  common::net::conn::Waiters ping_answered_;
  common::net::conn::Waiters ping_sleep_;
  common::net::conn::Deadline last_frame_{};
};

}  // namespace tarsel::component::http2
