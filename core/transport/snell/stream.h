#pragma once
// The Snell stream of one connection: the encrypted layer of the version (the AEAD chunk
// stream for versions 1 to 3, the version-4 framing above) and, at the client, the server's
// reply read in front of the first bytes.
#include <span>

#include "common/net/conn/conn.h"
#include "transport/layer/layer_conn.h"

namespace tarsel::transport::snell {

namespace conn = common::net::conn;

// The encrypted layer over a raw stream: version 1 ChaCha20-Poly1305, 2 and 3 AES-128-GCM,
// anything above 3 the version-4 framing.
conn::ConnPtr EncryptedConn(conn::ConnPtr raw, std::span<const uint8_t> psk, int version);

// The client end: reads pass the reply first (ReadReply); writes go to the encrypted layer.
class ClientConn final : public layer::LayerConn {
 public:
  explicit ClientConn(conn::ConnPtr encrypted) : LayerConn(std::move(encrypted)) {}

  // Reads the reply once; an error reply fails the read with the server's message. After a
  // reply has been read later calls return at once, until ExpectReply.
  conn::Task<Error> ReadReply();
  // A pooled session starts a new request: its next read begins with a new reply.
  void ExpectReply() { reply_ = false; }

  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override;
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override { return inner_->Write(p); }

  conn::Conn& Encrypted() { return *inner_; }

 private:
  bool reply_ = false;
};

// Sends one datagram as one indivisible chunk or frame of an encrypted layer (or of a
// ClientConn over one).
conn::Task<conn::IoResult> WritePacketFrame(conn::Conn& c, std::span<const uint8_t> p);

}  // namespace tarsel::transport::snell
