#pragma once
// Where an accepted connection runs. A connection's reads, writes and wake-ups are cheapest when
// they all happen on one thread: with one io_context shared by several threads, every readiness
// event and every resumption may be handed to another thread (a futex wake and a cold cache each
// time). The engine's runtime installs a source of places on single-threaded contexts, each
// connection on the one with the fewest connections; without one (tests, tools) a connection
// stays on its listener's executor.
#include <functional>
#include <memory>

#include "common/net/conn/conn.h"

namespace tarsel::common::net::conn {

// The executor for one connection, and the lease that keeps it counted on that executor's
// context: the connection holds the lease for its life.
struct ConnectionPlace {
  Executor executor;
  std::shared_ptr<void> lease;
  // The executor's context runs on one thread only, so its handlers never run concurrently and
  // a connection there needs no strand of its own (whose making, locking and teardown cost
  // more than anything else in accepting a short connection).
  bool single_threaded = false;
};

// The executor a connection accepted at `place` runs on: the place's own when it is
// single-threaded, else a new strand on it.
Executor ConnectionExecutor(const ConnectionPlace& place);

// Installs the source; a null function removes it. Called once by the engine's runtime.
void SetConnectionPlaces(std::function<ConnectionPlace()> next);

// A place for the next accepted connection: the installed source's, else `fallback`.
ConnectionPlace PlaceConnection(const Executor& fallback);

}  // namespace tarsel::common::net::conn
