#pragma once
// Conn: the Shadowsocks AEAD stream connection. It wraps a stream connection and is one; close,
// addresses and deadlines are the wrapped connection's. The writing direction starts with a
// random salt (a write of its own) at the first write; the reading direction reads the peer's
// salt at the first read. One read and one write may run at the same time. The relay hands
// whole directions to it (StreamMover), which move several chunks per read and write.
//
// A server gives it the filter of the salts it has accepted: the peer's salt is recorded once
// its first chunk authenticates, and a salt recorded before fails that read with
// kReplayedSalt, so a recorded request sent again is never served.
#include <array>
#include <memory>
#include <optional>

#include "common/net/conn/copy.h"
#include "transport/layer/layer_conn.h"
#include "transport/shadowsocks/shadowaead/cipher.h"
#include "transport/shadowsocks/shadowaead/salt_filter.h"
#include "transport/shadowsocks/shadowaead/stream.h"

namespace tarsel::transport::shadowsocks::shadowaead {

// The peer's salt was used by a request accepted before.
extern const Error kReplayedSalt;

class Conn final : public layer::LayerConn, public conn::StreamMover {
 public:
  // With `accepted_salts`, the reading direction is a server's: see above.
  Conn(conn::ConnPtr inner, CipherPtr cipher, std::shared_ptr<SaltFilter> accepted_salts = nullptr);

  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override;
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override;
  // Copies all decrypted input to dst until the peer's stream ends (success) or fails.
  conn::Task<conn::CopyResult> WriteTo(conn::Conn& dst, conn::ByteCounter& moved) override;
  // Encrypts everything src gives until it ends; never sends a zero-length chunk.
  conn::Task<conn::CopyResult> ReadFrom(conn::Conn& src, conn::ByteCounter& moved) override;

 private:
  conn::Task<Error> StartReading();
  conn::Task<Error> StartWriting();
  // After the first chunk opened: records the salt, or fails with kReplayedSalt.
  Error RecordSalt();

  CipherPtr cipher_;
  std::shared_ptr<SaltFilter> accepted_salts_;
  // The peer's salt until it is recorded.
  std::array<uint8_t, 32> salt_{};
  bool salt_pending_ = false;
  Error refused_;
  std::optional<Reader> r_;
  std::optional<Writer> w_;
};

conn::ConnPtr NewConn(conn::ConnPtr c, CipherPtr cipher,
                      std::shared_ptr<SaltFilter> accepted_salts = nullptr);

}  // namespace tarsel::transport::shadowsocks::shadowaead
