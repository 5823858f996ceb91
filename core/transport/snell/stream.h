#pragma once
// The Snell stream of one connection: the encrypted layer of the version (the AEAD chunk
// stream for versions 1 to 3, the version-4 framing above) and, at the client, the server's
// reply read in front of the first bytes.
#include <span>

#include "common/net/conn/conn.h"

namespace tarsel::transport::snell {

namespace conn = common::net::conn;

// The encrypted layer over a raw stream: version 1 ChaCha20-Poly1305, 2 and 3 AES-128-GCM,
// anything above 3 the version-4 framing.
conn::ConnPtr EncryptedConn(conn::ConnPtr raw, std::span<const uint8_t> psk, int version);

// The client end: reads pass the reply first (ReadReply); writes go to the encrypted layer.
class ClientConn final : public conn::Conn {
 public:
  explicit ClientConn(conn::ConnPtr encrypted) : inner_(std::move(encrypted)) {}

  // Reads the reply once; an error reply fails the read with the server's message. After a
  // reply has been read later calls return at once, until ExpectReply.
  conn::Task<Error> ReadReply();
  // A pooled session starts a new request: its next read begins with a new reply.
  void ExpectReply() { reply_ = false; }

  conn::Executor get_executor() override { return inner_->get_executor(); }
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override;
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override { return inner_->Write(p); }
  Error Close() override { return inner_->Close(); }
  conn::Addr LocalAddr() override { return inner_->LocalAddr(); }
  conn::Addr RemoteAddr() override { return inner_->RemoteAddr(); }
  Error SetDeadline(conn::Deadline t) override { return inner_->SetDeadline(t); }
  Error SetReadDeadline(conn::Deadline t) override { return inner_->SetReadDeadline(t); }
  Error SetWriteDeadline(conn::Deadline t) override { return inner_->SetWriteDeadline(t); }
  conn::Conn* Upstream() override { return inner_.get(); }

  conn::Conn& Encrypted() { return *inner_; }

 private:
  conn::ConnPtr inner_;
  bool reply_ = false;
};

// Sends one datagram as one indivisible chunk or frame of an encrypted layer (or of a
// ClientConn over one).
conn::Task<conn::IoResult> WritePacketFrame(conn::Conn& c, std::span<const uint8_t> p);

}  // namespace tarsel::transport::snell
