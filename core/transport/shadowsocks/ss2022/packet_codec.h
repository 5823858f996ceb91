#pragma once
// The datagram format of the Shadowsocks 2022 methods, both sides.
//
// AES methods: a 16-byte header (session id, packet id) encrypted as one AES block under the
// first key, one identity header per key but the last (client to server only), then the body
// sealed under a key derived from the user's key and the session id, with the last 12 header
// bytes as nonce. ChaCha: a random 24-byte nonce, then header and body sealed together with
// XChaCha20-Poly1305 under the key itself.
//
// Body: type (0 from the client, 1 from the server), timestamp, the client's session id (server
// packets only), padding length, padding, then the address and the payload, which the codecs
// hand over unparsed (the "plaintext" below).
//
// A codec is used by one task at a time (its socket's strand).
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/net/conn/addr.h"
#include "transport/shadowsocks/ss2022/method.h"
#include "transport/shadowsocks/ss2022/replay_window.h"
#include "transport/shadowsocks/ss2022/service.h"

namespace tarsel::transport::shadowsocks::ss2022 {

namespace conn = common::net::conn;

// Room a codec needs around the plaintext.
inline constexpr size_t kMaxPacketOverhead = 16 + 16 * 8 + 1 + 8 + 8 + 2 + 16 + 24;

extern const Error kBadPacket;
extern const Error kReplayedPacket;

// The client's one session with a server.
class ClientCodec {
 public:
  explicit ClientCodec(MethodPtr method) : method_(std::move(method)) {}

  // Seals plaintext into dst; the packet is a prefix of dst. Everything goes to one server, so
  // the address is not needed.
  Result<std::span<uint8_t>> Pack(std::span<uint8_t> dst, std::span<const uint8_t> plaintext,
                                  const conn::Addr& to = {});
  // Opens a server's packet in place; the plaintext inside it.
  Result<std::span<uint8_t>> Unpack(std::span<uint8_t> pkt, const conn::Addr& from = {});

 private:
  struct ServerSession {
    // Declared so that clang can tell the nested type is default-constructible before the
    // enclosing class is complete.
    ServerSession() {}
    uint64_t id = 0;
    AeadPtr aead;
    ReplayWindow window;
  };
  // Picks the session id and makes the keys, at the first use.
  Error Start();
  ServerSession* Find(uint64_t id);

  MethodPtr method_;
  uint64_t session_id_ = 0;
  uint64_t next_packet_ = 0;
  AeadPtr aead_;                         // seals the client's packets
  std::vector<AesBlock> header_blocks_;  // AES: one per key
  std::optional<AesBlock> user_block_;   // AES: opens the server's headers
  // The server's current and previous sessions (a restarted server starts a new one).
  std::optional<ServerSession> current_;
  std::optional<ServerSession> previous_;
};

// A server's sessions, one per client session, found by the client's address for answers.
class ServerCodec {
 public:
  explicit ServerCodec(ServicePtr service) : service_(std::move(service)) {}

  // Opens a client's packet in place; refused (and nothing recorded) when it fails any check.
  Result<std::span<uint8_t>> Unpack(std::span<uint8_t> pkt, const conn::Addr& from);
  // Seals an answer for the client at `to`; kBadPacket when no session came from there.
  Result<std::span<uint8_t>> Pack(std::span<uint8_t> dst, std::span<const uint8_t> plaintext,
                                  const conn::Addr& to);

 private:
  struct Session {
    std::vector<uint8_t> user_key;
    AeadPtr open;
    ReplayWindow window;
    std::optional<AesBlock> user_block;  // AES: seals answer headers
    AeadPtr seal;
    uint64_t server_id = 0;
    uint64_t next_packet = 0;
    int64_t last_seen = 0;
  };
  // Makes the keys at the first use.
  Error Start();
  void Sweep(int64_t now);

  ServicePtr service_;
  std::optional<AesBlock> identity_block_;  // AES: under the first key
  AeadPtr chacha_;                          // ChaCha: the one AEAD
  std::map<uint64_t, Session> sessions_;
  std::map<std::string, uint64_t> by_address_;
  int64_t last_sweep_ = 0;
};

}  // namespace tarsel::transport::shadowsocks::ss2022
