#pragma once
// A DNS-over-QUIC server (RFC 9250) on a free loopback UDP port, running on a thread of its
// own: every query stream is answered from a plain DNS server over UDP, or, as a test asks,
// with a length of zero or not at all. It records what the tests check: connections, the ids
// of the queries, and the codes the client closed its connections with.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace nerovik::testing {

enum class DoQAnswer {
  kForward,  // the upstream's answer
  kEmpty,    // a length of zero and nothing more
  kSilent,   // nothing: the stream stays open until the connection ends
};

struct DoQServerOptions {
  // The plain DNS server (127.0.0.1, UDP) that answers the queries.
  uint16_t upstream_port = 0;
  DoQAnswer answer = DoQAnswer::kForward;
  // The server drops a connection that has been quiet this long.
  std::chrono::milliseconds idle_timeout{30000};
  // Query streams a client may have open at once.
  uint64_t max_streams = 100;
};

class DoQServer {
 public:
  explicit DoQServer(DoQServerOptions options);
  ~DoQServer();
  DoQServer(const DoQServer&) = delete;
  DoQServer& operator=(const DoQServer&) = delete;

  uint16_t Port() const;
  // How the queries from now on are answered.
  void SetAnswer(DoQAnswer answer);
  // Connections whose handshake completed, so far.
  size_t Connections() const;
  // The message id of every query received, in order.
  std::vector<uint16_t> QueryIds() const;
  // One entry per connection that has ended: the application close code the client sent, or
  // none when it ended otherwise (idle time-out, the server's own close).
  std::vector<std::optional<uint64_t>> ClientCloseCodes() const;
  // Waits until `n` connections have ended; false after `timeout`.
  bool WaitEnded(size_t n, std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nerovik::testing
