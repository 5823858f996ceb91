#pragma once
// HTTP/3 framing (nghttp3) bound to one QUIC connection: the control and QPACK streams, and
// moving bytes between nghttp3 and the connection's streams. Client requests and the server's
// responses are built on it, with whole bodies or streamed ones.
//
// Beyond what nghttp3 0.8 does itself, a session can take extended CONNECT (RFC 9220) and HTTP
// datagrams (RFC 9297) when its Options ask for them:
// - extended CONNECT: a client sends ":method" "CONNECT" with ":protocol", ":scheme",
//   ":authority" and ":path" as ordinary headers of SubmitRequest (streamed body); a server
//   with `extended_connect` announces SETTINGS_ENABLE_CONNECT_PROTOCOL and accepts them.
// - settings nghttp3 neither sends nor reports: `datagrams` adds SETTINGS_H3_DATAGRAM = 1 and
//   `extra_settings` further pairs to the SETTINGS frame the session sends; the peer's whole
//   SETTINGS frame is kept (PeerSettings), including what nghttp3 reads itself.
// - datagrams: SendDatagram puts one payload on a QUIC DATAGRAM frame as quarter stream ID and
//   context ID 0; received ones with context 0 wait per request stream for TakeDatagram. The
//   QUIC connection must allow DATAGRAM frames (max_datagram_frame_size) on both sides.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "transport/quic/connection.h"
#include "transport/quic/stream_write_room.h"

struct nghttp3_conn;

namespace tarsel::transport::quic::http3 {

// One request or response as seen by the other side.
struct Message {
  std::vector<std::pair<std::string, std::string>> headers;
  // Received body bytes not yet taken with ReadBody (all of them for callers that never do).
  std::string body;
  size_t body_taken = 0;
  bool headers_done = false;
  bool complete = false;  // the stream ended
  bool reset = false;
};

struct SessionOptions {
  bool extended_connect = false;  // server: announce and accept ":protocol"
  bool datagrams = false;         // announce SETTINGS_H3_DATAGRAM and take HTTP datagrams
  std::vector<std::pair<uint64_t, uint64_t>> extra_settings;  // sent as they are
};

class Session {
 public:
  enum class Side { kClient, kServer };
  using Options = SessionOptions;
  // Opens the three unidirectional streams of HTTP/3 on `conn`, which must be established.
  static Result<std::unique_ptr<Session>> New(Connection& conn, Side side, Options options = {});
  ~Session();

  // Client: sends a request on a new stream; returns its ID. With `streamed_body` its body
  // follows with WriteBody and ends with EndBody; without, the request has none.
  Result<uint64_t> SubmitRequest(const std::vector<std::pair<std::string, std::string>>& headers,
                                 bool streamed_body = false);
  // Server: answers the request on `stream` with `body`.
  Error SubmitResponse(uint64_t stream,
                       const std::vector<std::pair<std::string, std::string>>& headers,
                       std::string body);
  // Server: answers with a body that follows with WriteBody and ends with EndBody.
  Error SubmitStreamedResponse(uint64_t stream,
                               const std::vector<std::pair<std::string, std::string>>& headers);
  // Queues body bytes of a streamed request or response and sends what can go.
  Error WriteBody(uint64_t stream, std::span<const uint8_t> data);
  Error EndBody(uint64_t stream);
  // Body bytes written on `stream` that have not gone out once (still with nghttp3 or queued
  // on the connection's stream), and those held in all (these, or sent and not acknowledged).
  size_t BodyUnsent(uint64_t stream) const;
  size_t BodyHeld(uint64_t stream) const;
  // Body bytes a writer of `stream` may queue now (StreamWriteRoom): a slow peer slows it down,
  // a hole waiting for its resend does not.
  size_t BodyRoom(uint64_t stream) const {
    return StreamWriteRoom::For(BodyUnsent(stream), BodyHeld(stream));
  }

  // Bounds the received body kept for `stream` to kReceiveBuffer bytes: beyond, the stream's
  // bytes stay in the connection, whose flow control then holds the peer back, until the
  // caller takes some with ReadBody. Without it a body is collected whole.
  void BoundReceived(uint64_t stream) { bounded_.insert(stream); }
  // Takes received body bytes of `stream` (0 when none are waiting). Flush the connection
  // afterwards: reading on gives the peer credit.
  size_t ReadBody(uint64_t stream, std::span<uint8_t> out);
  size_t BodyWaiting(uint64_t stream) const;

  // Abandons `stream` in both directions with `code` and forgets it.
  void ResetStream(uint64_t stream, uint64_t code);
  // Drops what is kept of a finished `stream`.
  void Forget(uint64_t stream);
  // Whether `stream` was reset or forgotten here.
  bool Forgotten(uint64_t stream) const { return abandoned_.count(stream) > 0; }
  // Why bytes can no longer go on `stream` (the peer stopped it, or it was reset), if so.
  Error SendError(uint64_t stream);
  // Whether the outgoing body of `stream` (if any) has ended.
  bool BodyEnded(uint64_t stream) const;

  // Feeds what the connection received to nghttp3 and moves what nghttp3 wants to send into
  // the connection's streams. Call after every change of the connection.
  Error Pump();

  // For callers that read the connection's streams themselves: bytes read from stream `id`
  // (with `fin` at its end) go to nghttp3, then what it wants to send goes out.
  Error Feed(uint64_t id, std::span<const uint8_t> data, bool fin);

  // The peer's SETTINGS by identifier, once its control stream brought them.
  const std::optional<std::map<uint64_t, uint64_t>>& PeerSettings() const { return peer_settings_; }
  // Sends `payload` as an HTTP datagram of request stream `stream` (context ID 0).
  Error SendDatagram(uint64_t stream, std::span<const uint8_t> payload);
  // The oldest HTTP datagram received for `stream`, if any.
  std::optional<std::vector<uint8_t>> TakeDatagram(uint64_t stream);

  // Setting identifiers this session writes or reads beyond nghttp3's.
  static constexpr uint64_t kSettingsEnableConnectProtocol = 0x08;
  static constexpr uint64_t kSettingsH3Datagram = 0x33;
  // Received datagrams kept per stream; beyond, new ones are dropped (they are unreliable).
  static constexpr size_t kDatagramBacklog = 256;

  // Requests (server) or responses (client) by stream, as far as received.
  std::map<uint64_t, Message>& Messages() { return messages_; }
  // Server: streams whose request is complete and not yet answered.
  std::vector<uint64_t> TakeNewRequests();
  // Server: streams whose request head is complete (the body may still be coming), each once.
  std::vector<uint64_t> TakeNewRequestHeads();

  // Received body bytes kept per stream before reading it pauses.
  static constexpr size_t kReceiveBuffer = 1 << 20;

 private:
  Session(Connection& conn, Side side, Options options)
      : conn_(conn), side_(side), options_(std::move(options)) {}
  Error ReadStream(uint64_t id);
  Error WriteOut();
  // Bytes nghttp3 writes on our control stream: its SETTINGS frame gets our extra pairs.
  Error WriteControl(std::span<const uint8_t> data);
  // The start of a peer's unidirectional stream: a control stream's SETTINGS are kept.
  void WatchPeerStream(uint64_t id, std::span<const uint8_t> data);
  void TakeReceivedDatagrams();
  // Body bytes of `stream` not yet given to nghttp3.
  size_t BodyNotHanded(uint64_t stream) const;
  struct Callbacks;

  Connection& conn_;
  Side side_;
  Options options_;
  nghttp3_conn* h3_ = nullptr;
  uint64_t control_stream_ = 0;
  // Our control stream's bytes held until its SETTINGS frame is whole; cleared once it went.
  std::vector<uint8_t> control_pending_;
  bool settings_sent_ = false;
  // Starts of the peer's unidirectional streams not yet told apart (up to a SETTINGS frame).
  std::map<uint64_t, std::vector<uint8_t>> peer_stream_starts_;
  std::set<uint64_t> peer_streams_seen_;
  std::optional<std::map<uint64_t, uint64_t>> peer_settings_;
  std::map<uint64_t, std::deque<std::vector<uint8_t>>> datagrams_;
  std::map<uint64_t, Message> messages_;
  std::vector<uint64_t> new_requests_;
  std::vector<uint64_t> new_heads_;
  std::set<uint64_t> bounded_;
  Error error_;  // of reading on in ReadBody, returned by the next Pump
  // Streams not read for now because their received body is not yet taken.
  std::set<uint64_t> paused_;
  // Streams given up: what still arrives on them is dropped.
  std::set<uint64_t> abandoned_;
  // Streams whose end went to nghttp3. The connection still lists such a stream as readable
  // when a late copy of its data arrives (a resend after a lost acknowledgement), and reading
  // it then gives its end again, which nghttp3 takes for a malformed message.
  std::set<uint64_t> read_ended_;
  // Outgoing bodies: chunks stay until nghttp3 reports them acknowledged, since it points into
  // them (a deque keeps chunks in place while more are appended).
  struct Body {
    std::deque<std::string> chunks;
    size_t handed = 0;       // chunks given to nghttp3
    size_t front_acked = 0;  // bytes of the first chunk acknowledged
    bool end = false;
  };
  std::map<uint64_t, Body> bodies_;
};

}  // namespace tarsel::transport::quic::http3
