#pragma once
// An SSR obfuscation whose reading side writes too (queued data it flushes, a handshake flight
// it finishes): a lock keeps that write and the writer's from interleaving. A layer derives from
// it and writes in WriteLocked, which runs under the lock.
#include <span>

#include "common/net/conn/waiters.h"
#include "transport/simple-obfs/obfs_conn.h"

namespace tarsel::transport::ssr::obfs {

namespace conn = common::net::conn;

class SerialWriteConn : public simple_obfs::ObfsConn {
 public:
  using ObfsConn::ObfsConn;

  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) final {
    co_await lock_.Lock();
    conn::IoResult r = co_await WriteLocked(p);
    lock_.Unlock();
    co_return r;
  }

 protected:
  virtual conn::Task<conn::IoResult> WriteLocked(std::span<const uint8_t> p) = 0;

 private:
  conn::AsyncMutex lock_;
};

}  // namespace tarsel::transport::ssr::obfs
