#pragma once
// The datagram side shared by the AEAD and the stream ciphers: each datagram is a random prefix
// (salt or IV) followed by the payload encrypted for that prefix. A PacketCodec knows one
// cipher's layout; PacketCodecConn does the buffer handling around it for any of them.
#include <memory>
#include <span>
#include <utility>

#include "common/errors/result.h"
#include "common/net/conn/packet_conn.h"
#include "transport/layer/layer_conn.h"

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

// The codec of a format whose free functions pack and open a datagram with its cipher:
// `PackWith(dst, plaintext, cipher)` and `UnpackWith(pkt, cipher)`, as above.
template <class Cipher, auto PackWith, auto UnpackWith>
class CipherPacketCodec final : public PacketCodec {
 public:
  explicit CipherPacketCodec(std::shared_ptr<const Cipher> cipher) : cipher_(std::move(cipher)) {}
  Result<std::span<uint8_t>> Pack(std::span<uint8_t> dst,
                                  std::span<const uint8_t> plaintext) const override {
    return PackWith(dst, plaintext, *cipher_);
  }
  Result<std::span<uint8_t>> UnpackInplace(std::span<uint8_t> pkt) const override {
    return UnpackWith(pkt, *cipher_);
  }

 private:
  std::shared_ptr<const Cipher> cipher_;
};

// Wraps a packet connection: outgoing datagrams are packed in one pooled 65536-byte block,
// incoming ones are unpacked where they were received.
class PacketCodecConn final : public layer::LayerPacketConn {
 public:
  PacketCodecConn(common::net::conn::PacketConnPtr inner, PacketCodecPtr codec)
      : LayerPacketConn(std::move(inner)), codec_(std::move(codec)) {}

  common::net::conn::Task<common::net::conn::ReadFromResult> ReadFrom(
      std::span<uint8_t> p) override;
  // The plaintext inside the received pooled buffer.
  common::net::conn::Task<common::net::conn::PacketRead> WaitReadFrom() override;
  common::net::conn::Task<common::net::conn::IoResult> WriteTo(
      std::span<const uint8_t> p, const common::net::conn::Addr& addr) override;

 private:
  PacketCodecPtr codec_;
};

// A packet connection over `pc` whose datagrams go through a CipherPacketCodec.
template <class Cipher, auto PackWith, auto UnpackWith>
common::net::conn::PacketConnPtr NewCipherPacketConn(common::net::conn::PacketConnPtr pc,
                                                     std::shared_ptr<const Cipher> cipher) {
  return std::make_shared<PacketCodecConn>(
      std::move(pc),
      std::make_shared<CipherPacketCodec<Cipher, PackWith, UnpackWith>>(std::move(cipher)));
}

}  // namespace tarsel::transport::shadowsocks::crypto
