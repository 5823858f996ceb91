#pragma once
// random_head: the connection opens with 8 to 103 random bytes closed by their CRC-32; the
// data written meanwhile waits until the server's first reply, which is dropped, and then
// everything passes unchanged.
#include "transport/ssr/obfs/obfs.h"

namespace tarsel::transport::ssr::obfs {

class RandomHead final : public Obfs {
 public:
  conn::ConnPtr StreamConn(conn::ConnPtr c) const override;
};

// A head of `random_length` + 8 bytes: random bytes, then the complement of their CRC-32,
// least significant byte first.
std::vector<uint8_t> RandomHeadBytes(int random_length);

}  // namespace tarsel::transport::ssr::obfs
