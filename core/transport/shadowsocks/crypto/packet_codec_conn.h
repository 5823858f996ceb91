#pragma once
// The datagram side shared by the AEAD and the stream ciphers: each datagram is a random prefix
// (salt or IV) followed by the payload encrypted for that prefix. A PacketCodec knows one
// cipher's layout; PacketCodecConn does the buffer handling around it for any of them.
#include <memory>
#include <span>

#include "common/errors/result.h"
#include "common/net/conn/packet_conn.h"

namespace tarsel::transport::shadowsocks::crypto {

class PacketCodec {
 public:
  virtual ~PacketCodec() = default;
  // Encrypts plaintext into dst; returns the packet (a prefix of dst).
  virtual Result<std::span<uint8_t>> Pack(std::span<uint8_t> dst,
                                          std::span<const uint8_t> plaintext) const = 0;
  // Decrypts pkt in place; returns the plaintext, a part of pkt.
  virtual Result<std::span<uint8_t>> UnpackInplace(std::span<uint8_t> pkt) const = 0;
};

using PacketCodecPtr = std::shared_ptr<const PacketCodec>;

// Wraps a packet connection: outgoing datagrams are packed in one pooled 65536-byte block,
// incoming ones are unpacked where they were received.
class PacketCodecConn final : public common::net::conn::PacketConn {
 public:
  PacketCodecConn(common::net::conn::PacketConnPtr inner, PacketCodecPtr codec)
      : inner_(std::move(inner)), codec_(std::move(codec)) {}

  common::net::conn::Executor get_executor() override { return inner_->get_executor(); }
  common::net::conn::Task<common::net::conn::ReadFromResult> ReadFrom(
      std::span<uint8_t> p) override;
  // The plaintext inside the received pooled buffer.
  common::net::conn::Task<common::net::conn::PacketRead> WaitReadFrom() override;
  common::net::conn::Task<common::net::conn::IoResult> WriteTo(
      std::span<const uint8_t> p, const common::net::conn::Addr& addr) override;
  Error Close() override { return inner_->Close(); }
  common::net::conn::Addr LocalAddr() override { return inner_->LocalAddr(); }
  Error SetDeadline(common::net::conn::Deadline t) override { return inner_->SetDeadline(t); }
  Error SetReadDeadline(common::net::conn::Deadline t) override {
    return inner_->SetReadDeadline(t);
  }
  Error SetWriteDeadline(common::net::conn::Deadline t) override {
    return inner_->SetWriteDeadline(t);
  }
  common::net::conn::PacketConn* Upstream() override { return inner_.get(); }

 private:
  common::net::conn::PacketConnPtr inner_;
  PacketCodecPtr codec_;
};

}  // namespace tarsel::transport::shadowsocks::crypto
