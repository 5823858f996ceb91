#pragma once
// Whether the per-query debug lines of the resolver are written. Each log call formats its
// text and hands it to the log stream's thread, waiting for it to take the event; doing that
// for every cached answer costs more than answering it, so these lines are made only while
// the engine logs at debug level.
#include "log/level.h"
#include "log/log.h"

namespace tarsel::dns {

inline bool DebugLogged() {
  return log::Level() <= log::DEBUG;
}

}  // namespace tarsel::dns
