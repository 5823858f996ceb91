#pragma once
// One request the tunnel server handles: its connection, the reader that took the head (the
// body follows in it), the head, the bytes a replay to the fallback owes, and whether the
// connection outlives the answer.
#include <memory>
#include <string>
#include <vector>

#include "common/net/buffered_reader.h"
#include "transport/sudoku/http_tunnel_server.h"

namespace tarsel::transport::sudoku {

struct TunnelServer::Request {
  conn::ConnPtr c;
  std::unique_ptr<common::net::BufferedReader> reader;
  obfs::httpmask::RequestHead head;
  std::vector<uint8_t> replay;
  obfs::httpmask::RequestTarget target;
  std::string source;
  // The request allows its connection to stay open after the answer.
  bool keep_alive = false;
  // The answer left the connection open for the next request.
  bool kept_alive = false;
};

}  // namespace tarsel::transport::sudoku
