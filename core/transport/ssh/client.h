#pragma once
// Client: one SSH connection (libssh2) over any engine stream, and the forwarded TCP channels
// ("direct-tcpip", RFC 4254) opened on it.
//
// libssh2 rather than libssh: the client version text must be chosen by us
// (libssh2_session_banner_set) and the carrier may be another proxy's tunnel, which libssh2
// drives through its send and receive callbacks while libssh needs a socket.
//
// Everything of the connection lives on the carrier's executor: libssh2 runs non-blocking and
// its callbacks only move bytes between two buffers and this side; one coroutine fills the
// incoming buffer from the carrier, one writes the outgoing buffer to it. A libssh2 call that
// would block waits until either of them made progress and is then retried. Channels are
// engine connections usable from any executor: each operation hops to the connection's
// executor and back, except reads served from a channel's read-ahead.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/waiters.h"
#include "transport/ssh/host_key.h"

struct _LIBSSH2_SESSION;

namespace tarsel::transport::ssh {

namespace conn = common::net::conn;
using conn::Task;

struct ClientConfig {
  std::string user;
  // The whole client version text, e.g. "SSH-2.0-OpenSSH_8.4".
  std::string version;
  // Offered host key algorithms, in order; empty: the library's own list.
  std::vector<std::string> host_key_algorithms;
  // Public-key authentication (tried first) when a key is given: the key file's text.
  std::optional<std::string> private_key;
  std::optional<std::string> passphrase;
  // Password authentication, and the answer to every keyboard-interactive prompt.
  std::optional<std::string> password;
  // Judges the server's host key right after the key exchange, before any secret is sent; an
  // error ends the handshake with that error.
  std::function<Error(const HostKey&)> check_host_key;
};

class Client : public std::enable_shared_from_this<Client> {
 public:
  // Runs the key exchange, the host-key check and authentication over `carrier`. On failure
  // the carrier is closed.
  static Task<Result<std::shared_ptr<Client>>> Handshake(conn::ConnPtr carrier,
                                                         ClientConfig config);

  Client(conn::ConnPtr carrier, ClientConfig config);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // A forwarded TCP channel to host:port; the stream belongs to the caller's executor. Past
  // `until` the caller gets a time-out while the open goes on: libssh2 opens one channel at a
  // time and an open cannot be abandoned half-way, so a late channel is closed on arrival.
  Task<Result<conn::ConnPtr>> DialTCP(std::string host, uint16_t port,
                                      conn::Deadline until = conn::kNoDeadline);
  // Returns once the SSH connection has ended (the peer closed it, it failed, or Close).
  Task<void> Wait();
  // Ends the connection: the carrier is closed and every channel fails. Any thread.
  void Close();
  bool Ended() const { return ended_.load(); }
  conn::Executor get_executor() const { return executor_; }

 private:
  friend class Channel;
  struct Callbacks;

  Task<Error> HandshakeHere();
  Task<Error> Authenticate();
  struct PendingOpen;
  Task<Result<conn::ConnPtr>> DialHere(std::string host, uint16_t port, conn::Executor user,
                                       conn::Deadline until);
  // `self` keeps the client alive for the open, which may outlast the dial.
  Task<void> OpenChannel(std::shared_ptr<Client> self, std::string host, uint16_t port,
                         conn::Executor user, std::shared_ptr<PendingOpen> pending);
  Task<void> ReadLoop();
  Task<void> WriteLoop();

  // Runs one non-blocking libssh2 call and wakes the other waiters when it took bytes in.
  template <class F>
  auto Step(F f) {
    consumed_ = false;
    auto rc = f();
    if (consumed_) progress_.Wake();
    return rc;
  }
  // Repeats a libssh2 call that returns an int code until it does not ask to wait.
  template <class F>
  Task<int> Call(F f) {
    for (;;) {
      int rc = Step(f);
      if (rc != -37 /* LIBSSH2_ERROR_EAGAIN */) co_return rc;
      co_await progress_.Wait();
    }
  }
  // The session's last error as an engine error.
  Error LastError(const char* what) const;
  void End(Error err);

  conn::ConnPtr carrier_;
  ClientConfig config_;
  conn::Executor executor_;
  _LIBSSH2_SESSION* session_ = nullptr;

  std::vector<uint8_t> in_;
  size_t in_at_ = 0;
  bool in_eof_ = false;
  std::vector<uint8_t> out_;
  bool consumed_ = false;
  std::atomic<bool> ended_{false};
  bool closed_ = false;  // the carrier was closed; the pumps stop
  Error err_;

  conn::Waiters progress_;
  conn::Waiters room_;
  conn::Waiters outgoing_;
  conn::Waiters ended_wake_;
  // libssh2 keeps the state of a channel being opened in the session: one open at a time.
  conn::AsyncMutex opening_;
};

}  // namespace tarsel::transport::ssh
