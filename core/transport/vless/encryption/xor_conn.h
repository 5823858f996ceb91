#pragma once
// XorConn: the header mask of the "random" mode. It masks the 5-byte header of every record it
// writes and unmasks those it reads, so that no byte of the stream looks like a TLS record;
// record bodies (already sealed) pass unchanged. Both sides walk the same unmasked headers,
// so they agree where each header starts whatever the bytes are.
#include <array>
#include <optional>

#include "common/net/conn/conn.h"
#include "transport/layer/layer_conn.h"
#include "transport/vless/encryption/keystream.h"

namespace tarsel::transport::vless::encryption {

class XorConn final : public layer::LayerConn {
 public:
  // peer_ctr may come later (a 0-RTT client learns it from the server's first bytes).
  XorConn(common::net::conn::ConnPtr inner, Keystream ctr, std::optional<Keystream> peer_ctr,
          size_t out_skip, size_t in_skip);

  void set_peer_ctr(Keystream k) { peer_ctr_.emplace(std::move(k)); }

  // Unmasks the headers among the bytes of one read of the stream below.
  common::net::conn::Task<common::net::conn::IoResult> Read(std::span<uint8_t> p) override;
  // Masks the headers of p in place and sends it with one write; p must stay writable, so the
  // caller passes a buffer it owns.
  common::net::conn::Task<common::net::conn::IoResult> Write(std::span<const uint8_t> p) override;

 private:
  // One direction's walk: bytes still to skip (a record body) and the header collected so far.
  struct Walk {
    size_t skip = 0;
    std::array<uint8_t, 5> header{};
    size_t header_len = 0;
  };
  // Masks or unmasks (`unmasking`: collect the value after the XOR) the header bytes of p.
  static void Step(Walk& w, Keystream& k, std::span<uint8_t> p, bool unmasking);

  Keystream ctr_;
  std::optional<Keystream> peer_ctr_;
  Walk out_;
  Walk in_;
};

}  // namespace tarsel::transport::vless::encryption
