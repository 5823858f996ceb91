#pragma once
// The stream-cipher datagram: a random IV, then the payload XORed with that IV's keystream.
#include "common/net/conn/packet_conn.h"
#include "transport/shadowsocks/shadowstream/cipher.h"

namespace tarsel::transport::shadowsocks::shadowstream {

namespace conn = common::net::conn;

// A datagram shorter than its IV.
extern const Error kShortPacket;

// kShortBuffer when dst is shorter than IV + plaintext; returns the packet (a prefix of dst).
Result<std::span<uint8_t>> Pack(std::span<uint8_t> dst, std::span<const uint8_t> plaintext,
                                const Cipher& cipher);
// Decrypts in place; returns the plaintext (pkt behind the IV).
Result<std::span<uint8_t>> UnpackInplace(std::span<uint8_t> pkt, const Cipher& cipher);

class PacketConn final : public conn::PacketConn {
 public:
  PacketConn(conn::PacketConnPtr inner, CipherPtr cipher);

  conn::Executor get_executor() override { return inner_->get_executor(); }
  conn::Task<conn::ReadFromResult> ReadFrom(std::span<uint8_t> p) override;
  conn::Task<conn::PacketRead> WaitReadFrom() override;
  conn::Task<conn::IoResult> WriteTo(std::span<const uint8_t> p, const conn::Addr& addr) override;
  Error Close() override { return inner_->Close(); }
  conn::Addr LocalAddr() override { return inner_->LocalAddr(); }
  Error SetDeadline(conn::Deadline t) override { return inner_->SetDeadline(t); }
  Error SetReadDeadline(conn::Deadline t) override { return inner_->SetReadDeadline(t); }
  Error SetWriteDeadline(conn::Deadline t) override { return inner_->SetWriteDeadline(t); }
  conn::PacketConn* Upstream() override { return inner_.get(); }

 private:
  conn::PacketConnPtr inner_;
  CipherPtr cipher_;
};

conn::PacketConnPtr NewPacketConn(conn::PacketConnPtr pc, CipherPtr cipher);

}  // namespace tarsel::transport::shadowsocks::shadowstream
