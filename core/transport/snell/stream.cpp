/*
 * Chooses the encrypted layer for a Snell version and lets a ClientConn put the server's reply in
 * front of the stream's data.
 */
#include "transport/snell/stream.h"

#include "transport/shadowsocks/shadowaead/conn.h"
#include "transport/snell/cipher.h"
#include "transport/snell/header.h"
#include "transport/snell/v4_conn.h"

namespace tarsel::transport::snell {

conn::ConnPtr EncryptedConn(conn::ConnPtr raw, std::span<const uint8_t> psk, int version) {
  if (version > 3) return std::make_shared<V4Conn>(std::move(raw), psk);
  return shadowsocks::shadowaead::NewConn(
      std::move(raw), version == 1 ? NewChacha20Poly1305(psk) : NewAes128Gcm(psk));
}

conn::Task<Error> ClientConn::ReadReply() {
  if (reply_) co_return Error{};
  // A reply whose first byte came, error or not, is not read again.
  co_return co_await snell::ReadReply(*inner_, &reply_);
}

conn::Task<conn::IoResult> ClientConn::Read(std::span<uint8_t> p) {
  // A failed or error reply ends the read with 0 bytes, before the encrypted layer is asked for
  // data.
  if (Error e = co_await ReadReply(); e) co_return conn::IoResult{0, e};
  co_return co_await inner_->Read(p);
}

conn::Task<conn::IoResult> WritePacketFrame(conn::Conn& c, std::span<const uint8_t> p) {
  conn::Conn* target = &c;
  // The wrapper must come off first: a ClientConn is not a V4Conn, so the next cast would miss and
  // Write could split the datagram by the frame size schedule.
  if (auto* client = dynamic_cast<ClientConn*>(target)) target = &client->Encrypted();
  if (auto* v4 = dynamic_cast<V4Conn*>(target)) co_return co_await v4->WritePacketFrame(p);
  co_return co_await target->Write(p);
}

}  // namespace tarsel::transport::snell
