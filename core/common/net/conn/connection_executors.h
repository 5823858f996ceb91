#pragma once
// Where an accepted connection runs. A connection's reads, writes and wake-ups are cheapest when
// they all happen on one thread: with one io_context shared by several threads, every readiness
// event and every resumption may be handed to another thread (a futex wake and a cold cache each
// time). The engine's runtime installs a source of executors of single-threaded contexts, taken
// in turn per connection; without one (tests, tools) a connection stays on its listener's
// executor.
#include <functional>

#include "common/net/conn/conn.h"

namespace tarsel::common::net::conn {

// Installs the source; a null function removes it. Called once by the engine's runtime.
void SetConnectionExecutors(std::function<Executor()> next);

// The executor for the next accepted connection: the installed source's, else `fallback`.
Executor ConnectionExecutor(const Executor& fallback);

}  // namespace tarsel::common::net::conn
