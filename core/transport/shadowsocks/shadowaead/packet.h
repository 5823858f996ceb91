#pragma once
// The encrypted datagram: a random salt, then the payload sealed with an all-zero nonce by the
// AEAD derived for that salt.
#include "common/net/conn/packet_conn.h"
#include "transport/shadowsocks/shadowaead/cipher.h"

namespace tarsel::transport::shadowsocks::shadowaead {

namespace conn = common::net::conn;
namespace pool = common::pool;

// A datagram too short for its salt, or for salt and tag.
extern const Error kShortPacket;

// Seals plaintext into dst; returns the packet (a prefix of dst). kShortBuffer when dst is
// shorter than salt + plaintext + tag.
Result<std::span<uint8_t>> Pack(std::span<uint8_t> dst, std::span<const uint8_t> plaintext,
                                const Cipher& cipher);
// Opens pkt into dst (which may start at pkt's payload, behind the salt); returns the
// plaintext (a prefix of dst).
Result<std::span<uint8_t>> Unpack(std::span<uint8_t> dst, std::span<const uint8_t> pkt,
                                  const Cipher& cipher);

// Wraps a packet connection; every datagram is packed and unpacked with the cipher.
class PacketConn final : public conn::PacketConn {
 public:
  PacketConn(conn::PacketConnPtr inner, CipherPtr cipher);

  conn::Executor get_executor() override { return inner_->get_executor(); }
  conn::Task<conn::ReadFromResult> ReadFrom(std::span<uint8_t> p) override;
  // The plaintext inside the received pooled buffer, opened in place.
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

}  // namespace tarsel::transport::shadowsocks::shadowaead
