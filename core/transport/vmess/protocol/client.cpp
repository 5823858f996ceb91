/*
 * Turns the client options into connections that speak VMess. New settles the body security and
 * the user's ids once, and the const methods that open connections share them. Each of these goes
 * through Open, which builds and seals the request header, derives the keys of the reply direction
 * and wraps the given connection in a BodyConn. The reply side is handed over as two callables,
 * one that checks the response header and one that makes the chunk opener for what follows it.
 */
#include "transport/vmess/protocol/client.h"

#include <openssl/rand.h>

#include <chrono>

#include "common/ntp/clock.h"
#include "transport/vmess/protocol/body_conn.h"
#include "transport/vmess/protocol/header.h"

namespace tarsel::transport::vmess::protocol {

namespace conn = common::net::conn;

int64_t SystemClock() {
  // The server checks the request's time: the NTP-corrected clock keeps a wrong system clock
  // from failing it.
  return std::chrono::duration_cast<std::chrono::seconds>(common::ntp::Now().time_since_epoch())
      .count();
}

Result<Client> Client::New(ClientOptions options) {
  Client c;
  const std::string& s = options.security;
  if (s == "auto" || s == "aes-128-gcm") {
    c.security_ = kSecurityAes128Gcm;
  } else if (s == "chacha20-poly1305") {
    c.security_ = kSecurityChacha20Poly1305;
  } else if (s == "aes-128-cfb") {
    c.security_ = kSecurityAes128Cfb;
  } else if (s == "none") {
    c.security_ = kSecurityNone;
  } else if (s == "zero") {
    // No body encryption and no chunks: the security "none" without the chunk stream.
    c.security_ = kSecurityNone;
    // zero_ is the one thing that tells "zero" from "none" later on, since both store the same
    // security value; options() reads it to leave out the chunks of a stream.
    c.zero_ = true;
  } else {
    return Error::New("vmess: unsupported security type: " + s);
  }
  c.id_ = MakeId(options.user_id);
  // An alter_id of zero or less leaves alter_ids_ empty, and Open takes that emptiness as the
  // choice of the AEAD header.
  if (options.alter_id > 0) c.alter_ids_ = AlterIds(c.id_, options.alter_id);
  // The move comes last because `s` refers to a string inside `options`.
  c.options_ = std::move(options);
  return c;
}

uint8_t Client::options(bool packet) const {
  // Datagrams need chunks to keep their boundaries, so "zero" chunks them like "none".
  if (zero_ && !packet) return 0;
  // By security: aes-128-cfb gets the chunk stream alone, "none" adds masking, and the two AEAD
  // ciphers can also get padding and the authenticated length. The last two settings are silently
  // left out for the other securities.
  uint8_t o = kOptionChunkStream;
  const bool aead_body = security_ == kSecurityAes128Gcm || security_ == kSecurityChacha20Poly1305;
  if (aead_body || security_ == kSecurityNone) o |= kOptionChunkMasking;
  if (aead_body && options_.global_padding) o |= kOptionGlobalPadding;
  if (aead_body && options_.authenticated_length) o |= kOptionAuthenticatedLength;
  return o;
}

conn::Task<Result<conn::ConnPtr>> Client::Open(conn::ConnPtr c, uint8_t command,
                                               const socks5::Addr& destination, bool early,
                                               bool packet) const {
  RequestHeader h;
  // One draw covers three values: bytes 0-15 are the body key, 16-31 the body IV, and byte 32 the
  // value the response header has to echo.
  uint8_t random[33];
  RAND_bytes(random, sizeof random);
  std::memcpy(h.body_key.data(), random, 16);
  std::memcpy(h.body_iv.data(), random + 16, 16);
  h.response_auth = random[32];
  h.option = options(packet);
  h.security = security_;
  h.command = command;
  h.destination = destination;
  const std::vector<uint8_t> plain = EncodeRequest(h);

  const bool aead = alter_ids_.empty();
  std::vector<uint8_t> sealed;
  if (aead) {
    sealed = SealAeadRequest(id_, plain, options_.clock());
  } else {
    // The legacy timestamp is the clock moved by up to 30 seconds either way.
    uint8_t r[2];
    RAND_bytes(r, sizeof r);
    // r[0] % 61 lies in 0..60, so the shift lies in -30..30: r[0] = 200 gives 17 and moves the
    // clock by -13. The same timestamp must serve the auth value and the header IV, so it is drawn
    // once.
    const int64_t timestamp = options_.clock() + (r[0] % 61) - 30;
    const Id& auth = alter_ids_[r[1] % alter_ids_.size()];
    sealed = SealLegacyRequest(id_, auth, plain, timestamp);
  }

  BodyParams params;
  params.security = h.security;
  params.option = h.option;
  params.packet = packet;
  params.request_key = h.body_key;
  params.request_iv = h.body_iv;
  const ResponseKeys keys = MakeResponseKeys(h, aead);
  // The request direction uses the header's own key and IV, while the opener below gets the
  // derived ones.
  ChunkSealer sealer(params, h.body_key, h.body_iv);

  BodyConn::Prelude prelude;
  BodyConn::OpenerMaker opener;
  if (aead) {
    // The callables hold copies of the keys and the auth byte, because `h` and `keys` live in this
    // coroutine's frame.
    prelude = [keys, auth = h.response_auth](std::span<const uint8_t> in) {
      return ParseAeadResponse(keys, auth, in);
    };
    opener = [params, keys] { return ChunkOpener(params, keys.key, keys.iv); };
  } else {
    // The legacy response header and an aes-128-cfb body share one stream.
    auto cfb = std::make_shared<AesCfb>(keys.key, keys.iv, false);
    prelude = [cfb, auth = h.response_auth](std::span<const uint8_t> in) {
      return ParseLegacyResponse(*cfb, auth, in);
    };
    // *cfb is copied when the opener is made, at the position the stream has then. The opener must
    // therefore be made after the prelude has accepted the header, or the body would be decrypted
    // from the wrong place.
    opener = [params, keys, cfb] { return ChunkOpener(params, keys.key, keys.iv, *cfb); };
  }
  auto body = std::make_shared<BodyConn>(std::move(c), std::move(sealer), std::move(opener),
                                         std::move(sealed), std::move(prelude));
  if (!early) {
    if (Error err = co_await body->Flush()) co_return err;
  }
  co_return conn::ConnPtr(body);
}

conn::Task<Result<conn::ConnPtr>> Client::StreamConn(conn::ConnPtr c,
                                                     const socks5::Addr& destination,
                                                     bool early) const {
  // This is no coroutine: it passes on the task of Open, and with it the caller's reference to
  // `destination`.
  return Open(std::move(c), kCommandTCP, destination, early, false);
}

conn::Task<Result<conn::PacketConnPtr>> Client::PacketConn(conn::ConnPtr c,
                                                           const socks5::Addr& destination,
                                                           bool early) const {
  // The address is checked before Open, so a destination that is a name fails without a request
  // being sent.
  std::optional<conn::Addr> to = socks5::UDPAddr(destination.view());
  if (!to) co_return Error::New("vmess: UDP destination must be an IP address");
  Result<conn::ConnPtr> body = co_await Open(std::move(c), kCommandUDP, destination, early, true);
  if (!body) co_return body.error();
  // The static cast holds because a successful Open returns a BodyConn.
  co_return conn::PacketConnPtr(
      std::make_shared<BodyPacketConn>(std::static_pointer_cast<BodyConn>(*body), *to));
}

conn::Task<Result<conn::PacketConnPtr>> Client::UnboundPacketConn(conn::ConnPtr c,
                                                                  const socks5::Addr& destination,
                                                                  bool early) const {
  Result<conn::ConnPtr> body = co_await Open(std::move(c), kCommandUDP, destination, early, true);
  if (!body) co_return body.error();
  co_return conn::PacketConnPtr(
      std::make_shared<BodyPacketConn>(std::static_pointer_cast<BodyConn>(*body), conn::Addr{}));
}

conn::Task<Result<conn::ConnPtr>> Client::MuxConn(conn::ConnPtr c, bool early) const {
  // `none` has to outlive the call, as Open takes the destination by reference. Awaiting here,
  // instead of returning the task, keeps it alive in this frame.
  const socks5::Addr none;
  Result<conn::ConnPtr> body = co_await Open(std::move(c), kCommandMux, none, early, false);
  co_return body;
}

}  // namespace tarsel::transport::vmess::protocol
