#pragma once
// Underlay: one TCP connection between a client and a server carrying many sessions. It reads
// segments and hands each to its session by session ID (the session table), and writes the
// segments of all sessions one at a time. The first segment of each direction carries its
// nonce; a server learns from it whose key the client uses, and answers with that key.
//
// Everything of an underlay lives on its carrier's executor. Sessions are engine connections
// usable from any executor; their operations hop to the underlay's executor and back.
//
// A UDP underlay's carrier is a connection whose every read gives one datagram and whose every
// write sends one. Each datagram is one segment with a nonce of its own; the first that opens
// picks the key as on TCP. Datagrams that do not open afterwards are dropped, not fatal (anyone
// can send to a UDP port). Open and close requests are sent again until answered
// (SendUntilAnswered), data segments until acknowledged (Session). A server refuses an open
// request whose datagram it has seen before, from any client address: the open requests' nonces
// go to the replay cache too.
#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/net/buffered_reader.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/waiters.h"
#include "transport/layer/on_executor.h"
#include "transport/mieru/segment.h"
#include "transport/mieru/server_users.h"

namespace tarsel::transport::mieru {

namespace conn = common::net::conn;
using conn::Task;

class Session;
using SessionPtr = std::shared_ptr<Session>;

// How a client opens a session: it waits for the server's open response before it sends
// (standard), or puts its first bytes into the open request and goes on at once (no wait).
enum class HandshakeMode { kDefault = 0, kStandard = 1, kNoWait = 2 };

// How long a standard open waits for the server's answer.
inline constexpr std::chrono::seconds kOpenTimeout{10};
// How long a client keeps an underlay without sessions before it closes it.
inline constexpr std::chrono::seconds kIdleUnderlayTimeout{60};

struct ClientUnderlayOptions {
  std::string username;
  Digest hashed_password;
  SenderShape shape;
  // Close the underlay as soon as its last session ends (multiplexing off).
  bool close_when_idle = false;
  // The carrier gives and takes whole datagrams (the UDP transport).
  bool datagrams = false;
};

struct ServerUnderlayOptions {
  std::shared_ptr<const ServerUsers> users;
  std::shared_ptr<ReplayCache> replays;
  SenderShape shape;
  // Called on the underlay's executor with every session a client opens and the user's name.
  std::function<void(SessionPtr, const std::string& user)> on_session;
  // Called once the first segment opened and was accepted (the handshake is over).
  std::function<void(conn::Conn&)> on_accepted;
  // Called instead of closing a carrier whose first segment was refused: a stranger, a wrong
  // password, a clock too far off, a replay.
  std::function<void(conn::ConnPtr)> on_refused;
  bool datagrams = false;
};

// How often an open or close request goes on a UDP underlay at most, and the wait after the
// first (doubled after each).
inline constexpr int kRequestSends = 6;
// How often a client's UDP underlay with sessions sends something, so that the server, which
// forgets an address silent for kPeerIdle, keeps a quiet one.
inline constexpr std::chrono::seconds kKeepaliveInterval{60};
inline constexpr std::chrono::milliseconds kFirstRequestWait{300};

// A segment to seal: its metadata as a session fills it in and its payload.
struct OutgoingSegment {
  Metadata metadata;
  std::span<const uint8_t> payload;
};

class Underlay : public std::enable_shared_from_this<Underlay> {
 public:
  Underlay(conn::ConnPtr carrier, ClientUnderlayOptions options);
  Underlay(conn::ConnPtr carrier, ServerUnderlayOptions options);
  ~Underlay();

  // Starts reading. Call once.
  void Start();

  // Client: counts a session in when fewer than `limit` are open or counted in; OpenSession
  // then opens it (or gives the count back when it fails). Any thread.
  bool Reserve(size_t limit);
  // Client: a new session. `first` (at most 1,024 bytes) is the first data of the session: it
  // rides in the open request in no-wait mode and is written after the open otherwise.
  Task<Result<SessionPtr>> OpenSession(HandshakeMode mode, std::vector<uint8_t> first);

  // Closes the carrier; every session ends. Any thread.
  void Close();
  bool IsClosed() const { return closed_.load(); }
  size_t SessionCount() const { return counted_.load(); }

  bool Datagrams() const { return datagrams_; }
  conn::Executor get_executor() const { return executor_; }
  conn::ConnPtr Carrier() const { return carrier_; }
  Role role() const { return role_; }
  // The largest payload of one data segment.
  size_t MaxPayload() const {
    return datagrams_ ? MaxDatagramFragment(shape_) : MaxFragment(shape_);
  }
  template <class T>
  Task<T> OnExecutor(Task<T> task) {
    return layer::OnExecutor(executor_, std::move(task));
  }

 private:
  friend class Session;

  Task<Result<SessionPtr>> OpenHere(conn::Executor user, HandshakeMode mode,
                                    std::vector<uint8_t> first);
  Task<void> ReadLoop();
  Task<void> DatagramReadLoop();
  // Server, UDP: an open request in a datagram seen before (a replay) is dropped.
  bool ReplayedOpen(const Segment& segment, std::span<const uint8_t> datagram);
  // Server: whether the client's first segment may go on (not a replay); the answer's sealer.
  bool AcceptFirst();
  // Server: hands a carrier whose first segment failed to the refusal.
  void Refuse(const std::string& why);
  Task<Error> Dispatch(Segment segment);
  // One segment of a session out; segments of all sessions leave one at a time.
  Task<Error> Send(Metadata m, std::span<const uint8_t> payload);
  // Segments sealed into one buffer and written at once.
  Task<Error> Send(std::span<const OutgoingSegment> segments);
  // A data-less segment written in a task of its own (acknowledgements, closes).
  void SpawnSend(Metadata m);
  // UDP: an open or close request sent until its answer comes (Answered), kRequestSends times
  // at most.
  void SpawnSendUntilAnswered(Metadata m, std::vector<uint8_t> payload);
  Task<void> SendUntilAnswered(Metadata m, std::vector<uint8_t> payload);
  void Answered(ProtocolType request, uint32_t session_id);
  void ArmKeepalive();
  void Remove(uint32_t id);
  void CloseHere();

  conn::ConnPtr carrier_;
  conn::Executor executor_;
  Role role_;
  std::optional<ClientUnderlayOptions> client_;
  std::optional<ServerUnderlayOptions> server_;

  // The session table.
  std::map<uint32_t, SessionPtr> sessions_;
  std::atomic<size_t> counted_{0};

  SegmentOpener opener_;
  std::optional<SegmentSealer> sealer_;
  conn::AsyncMutex write_lock_;
  std::vector<uint8_t> send_buffer_;  // under write_lock_
  std::string user_;

  SenderShape shape_;
  common::net::BufferedReader reader_;
  // Client: runs while the underlay has no session.
  boost::asio::steady_timer idle_timer_;
  // Client, UDP: runs while the underlay lives (ArmKeepalive).
  boost::asio::steady_timer keepalive_timer_;

  std::atomic<bool> closed_{false};
  bool datagrams_ = false;
  // UDP: the requests waiting for their answer, by type and session ID, with the timer that
  // paces their sends.
  std::map<uint64_t, std::shared_ptr<boost::asio::steady_timer>> unanswered_;
  // UDP: the IDs of sessions that ended here, the oldest forgotten first.
  std::set<uint32_t> ended_;
  std::deque<uint32_t> ended_order_;
};

}  // namespace tarsel::transport::mieru
