#pragma once
// The ShadowsocksR obfuscation layers: each disguises the first exchange of a TCP connection
// (an HTTP request and answer, a random head, or a TLS 1.2 ticket resumption) and then carries
// the bytes, framed or not. PickObfs finds one by its exact name.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"

namespace tarsel::transport::ssr::obfs {

namespace conn = common::net::conn;

// What every layer is made from, once per proxy.
struct Base {
  std::string Host;  // the server's address as configured
  int Port = 0;
  std::vector<uint8_t> Key;  // the Shadowsocks key
  size_t IVSize = 0;         // 0 without a stream cipher
  std::string Param;         // "obfs-param"
};

// Made as shared objects: every connection keeps its layer alive.
class Obfs : public std::enable_shared_from_this<Obfs> {
 public:
  virtual ~Obfs() = default;
  // Wraps one new TCP connection to the server.
  virtual conn::ConnPtr StreamConn(conn::ConnPtr c) const = 0;
};

using ObfsPtr = std::shared_ptr<const Obfs>;

struct Picked {
  ObfsPtr obfs;
  // Bytes the layer adds to every record it frames after its handshake.
  int overhead = 0;
};

// "Obfs %s not supported" for a name outside the registry.
Result<Picked> PickObfs(std::string_view name, const Base& base);

}  // namespace tarsel::transport::ssr::obfs
