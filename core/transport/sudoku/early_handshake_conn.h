#pragma once
// A tunnel connection whose key exchange already rode the tunnel's opening request: the
// server handshake finds it here, with the client's user hash, and runs no exchange of its own.
#include <memory>
#include <string>

#include "common/net/conn/layer_conn.h"

namespace tarsel::transport::sudoku {

class EarlyHandshakeConn final : public common::net::conn::ForwardingConn {
 public:
  EarlyHandshakeConn(common::net::conn::ConnPtr wrapped, std::string user_hash)
      : ForwardingConn(std::move(wrapped)), user_hash_(std::move(user_hash)) {}

  Error CloseWrite() override { return inner_->CloseWrite(); }
  const std::string& UserHash() const { return user_hash_; }
  const common::net::conn::ConnPtr& Wrapped() const { return inner_; }

 private:
  std::string user_hash_;
};

}  // namespace tarsel::transport::sudoku
