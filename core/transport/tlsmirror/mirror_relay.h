#pragma once
// MirrorRelay: stands between the two ends of one real TLS session and passes its records on one
// at a time in both directions. It captures the handshake randoms from the hellos, learns
// whether the negotiated suite carries an explicit nonce, offers every record to hooks that may
// swallow it, and lets a hidden connection insert records of its own. Whatever it cannot parse
// as TLS it copies through byte for byte, so a visitor that is not TLS still reaches the site.
//
// Five tasks on the executor of the two connections: a reader per direction, started at once; a
// writer per direction, started when that direction's first record is through; and a closer that
// closes both connections when the relay ends. Each direction's writer takes from a queue of 100
// tasks, which is what pushes back on a hidden connection that writes faster than the line. A
// writer sends the records it finds queued together in one write, each of them whole.
#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/waiters.h"
#include "transport/tlsmirror/hidden_record.h"
#include "transport/tlsmirror/tls_record.h"

namespace tarsel::transport::tlsmirror {

namespace conn = common::net::conn;

// How long each side may take to send its first record (a slow visitor holds a relay).
inline constexpr std::chrono::seconds kFirstRecordTimeout{30};
inline constexpr size_t kInsertQueueSize = 100;

class MirrorRelay : public std::enable_shared_from_this<MirrorRelay> {
 public:
  // Returns whether the record was consumed (not passed on); an error ends the direction in a
  // byte copy. A hook may wait (a hidden connection whose reader is behind), which stalls its
  // direction: that is the back-pressure towards the network.
  using Hook = std::function<conn::Task<Result<bool>>(Record&)>;
  struct Hooks {
    Hook on_c2s;     // records read from the client side
    Hook on_s2c;     // records read from the server side
    Hook on_c2s_tx;  // records about to be written towards the server
    Hook on_s2c_tx;  // records about to be written towards the client
    std::function<void()> on_close;
  };

  // client_side speaks as TLS client, server_side as TLS server.
  MirrorRelay(conn::ConnPtr client_side, conn::ConnPtr server_side,
              std::vector<uint16_t> explicit_nonce_suites);

  // Hooks are set before Start.
  Hooks& hooks() { return hooks_; }
  // kFirstRecordTimeout unless set before Start.
  void SetFirstRecordTimeout(std::chrono::nanoseconds timeout) { first_record_timeout_ = timeout; }
  void Start();
  void Close();

  bool Ended() const { return ended_; }
  // "context canceled" once the relay has ended, else empty.
  Error EndError() const;
  // Resumes when the relay ends.
  conn::Task<void> WaitEnded();

  const conn::ConnPtr& client_side() const { return c2s_.source; }
  const conn::ConnPtr& server_side() const { return s2c_.source; }

  // Both randoms once the two hellos were read, else "tlsmirror: handshake random is not ready".
  Result<std::pair<HandshakeRandom, HandshakeRandom>> HandshakeRandoms() const;
  // 8 when the negotiated suite carries an explicit nonce, else 0; waits for the ServerHello
  // (0 when the relay ends first).
  conn::Task<size_t> ExplicitNonceOverhead();

  // Queues a copy of the record for the writer of that direction, waiting while the queue is
  // full: kTimeout when `until` passes first, EndError when the relay ends first.
  conn::Task<Error> InsertC2S(Record record, conn::Deadline until = conn::kNoDeadline);
  conn::Task<Error> InsertS2C(Record record, conn::Deadline until = conn::kNoDeadline);
  // Waits until the client's (or the server's) handshake flight is over and the direction may
  // carry hidden records; errors as for the inserts.
  conn::Task<Error> WaitC2SReady(conn::Deadline until = conn::kNoDeadline);
  conn::Task<Error> WaitS2CReady(conn::Deadline until = conn::kNoDeadline);

  // Resumes once every record inserted into that direction so far has been written, when the
  // relay ends, or when `until` passes.
  conn::Task<void> WaitInsertedWritten(bool client_to_server, conn::Deadline until);
  bool HasUnsentInserted(bool client_to_server) const {
    return (client_to_server ? c2s_ : s2c_).unsent_inserted > 0;
  }

  // Wakes the relay's waiters so that they look at the conditions again (a hidden connection
  // that was closed while one of its calls waited here).
  void WakeWaiters() { changed_.Wake(); }

 private:
  class RecordSource;
  struct WriteTask {
    std::optional<Record> record;
    std::shared_ptr<RecordSource> fallback;  // copied through after the record
  };
  struct Direction {
    bool client_to_server;
    conn::ConnPtr source;
    conn::ConnPtr sink;
    std::deque<WriteTask> queue;
    bool ready = false;
    ExplicitNonceCounter explicit_nonce;
    // Inserted records queued or being written.
    size_t unsent_inserted = 0;
  };

  conn::Task<void> RunReader(Direction& d);
  conn::Task<void> RunWriter(Direction& d);
  // What became of a record offered to a writer's batch: appended, swallowed by the tx hook,
  // appended as the session's last (an alert), or the relay ends without it.
  enum class Batched { kAdded, kConsumed, kLast, kEnd };
  conn::Task<Batched> AddToBatch(Direction& d, Record& record, std::vector<uint8_t>& out);
  conn::Task<void> RunCloser();
  conn::Task<void> DirectFallback(Direction& d, std::vector<uint8_t> unforwarded);
  conn::Task<Error> Enqueue(Direction& d, WriteTask task, conn::Deadline until);
  conn::Task<Error> WaitReady(const Direction& d, conn::Deadline until);
  conn::Task<Error> WriteAll(conn::Conn& sink, std::span<const uint8_t> bytes);
  void FillExplicitNonce(Direction& d, Record& record);
  conn::Task<bool> AcceptFirstRecord(Direction& d, Record& record);
  void Cancel();

  Direction c2s_;
  Direction s2c_;
  Hooks hooks_;
  std::vector<uint16_t> explicit_nonce_suites_;
  bool ended_ = false;
  std::chrono::nanoseconds first_record_timeout_ = kFirstRecordTimeout;
  conn::Waiters changed_;
  std::optional<HandshakeRandom> client_random_;
  std::optional<HandshakeRandom> server_random_;
  bool server_hello_read_ = false;
  bool tls12_explicit_ = false;
};

}  // namespace tarsel::transport::tlsmirror
