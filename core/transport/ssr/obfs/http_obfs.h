#pragma once
// http_simple and http_post: the first write goes out as an HTTP request whose path carries the
// head of the data percent-encoded, the rest as its body; the first read drops the answer's
// head; afterwards the bytes pass unchanged.
#include <string>

#include "transport/simple-obfs/obfs_conn.h"
#include "transport/ssr/obfs/obfs.h"

namespace tarsel::transport::ssr::obfs {

class HTTPObfs final : public Obfs {
 public:
  HTTPObfs(Base base, bool post) : base_(std::move(base)), post_(post) {}
  conn::ConnPtr StreamConn(conn::ConnPtr c) const override;

  // The request that carries a first write of `data`.
  std::string Request(std::span<const uint8_t> data) const;

 private:
  Base base_;
  bool post_;
};

}  // namespace tarsel::transport::ssr::obfs
