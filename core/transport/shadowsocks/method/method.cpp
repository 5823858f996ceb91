/*
 * Turns a configured method name into a Method and wraps connections with it. A Method holds a
 * 2022 method, a registry cipher, or neither for "none"; the dial functions test ss2022_ first,
 * then cipher_, and otherwise use the connection without encryption. For streams the destination
 * is encoded as a SOCKS address: DialConn sends it at once, DialEarlyConn leaves it to the first
 * write.
 */
#include "transport/shadowsocks/method/method.h"

#include <map>
#include <string>

#include "transport/shadowsocks/method/client_packet_conn.h"
#include "transport/shadowsocks/method/early_conn.h"
#include "transport/shadowsocks/method/server_packet_conn.h"
#include "transport/shadowsocks/ss2022/packet_conn.h"
#include "transport/shadowsocks/ss2022/stream_conn.h"
#include "transport/socks5/addr.h"

namespace tarsel::transport::shadowsocks::method {

namespace {

const Error kBadDestination = Error::New("shadowsocks: destination cannot be encoded");

// Method names as configured (exact case) and the registry cipher behind each (the 2022 methods
// are looked up apart). The obsolete Rabbit and AEZ methods are absent and refused as unknown.
const std::map<std::string, std::string, std::less<>> kMethods = {
    {"aes-128-gcm", "AEAD_AES_128_GCM"},
    {"aes-192-gcm", "AEAD_AES_192_GCM"},
    {"aes-256-gcm", "AEAD_AES_256_GCM"},
    {"chacha20-ietf-poly1305", "AEAD_CHACHA20_POLY1305"},
    {"xchacha20-ietf-poly1305", "AEAD_XCHACHA20_POLY1305"},
    {"chacha8-ietf-poly1305", "AEAD_CHACHA8_POLY1305"},
    {"xchacha8-ietf-poly1305", "AEAD_XCHACHA8_POLY1305"},
    {"aes-128-ccm", "AEAD_AES_128_CCM"},
    {"aes-192-ccm", "AEAD_AES_192_CCM"},
    {"aes-256-ccm", "AEAD_AES_256_CCM"},
    {"aes-128-gcm-siv", "AES-128-GCM-SIV"},
    {"aes-256-gcm-siv", "AES-256-GCM-SIV"},
    {"aegis-128l", "AEGIS-128L"},
    {"aegis-256", "AEGIS-256"},
    {"deoxys-ii-256-128", "DEOXYS-II-256-128"},
    {"ascon128", "ASCON128"},
    {"ascon128a", "ASCON128A"},
    {"lea-128-gcm", "LEA-128-GCM"},
    {"lea-192-gcm", "LEA-192-GCM"},
    {"lea-256-gcm", "LEA-256-GCM"},
    {"aes-128-ctr", "AES-128-CTR"},
    {"aes-192-ctr", "AES-192-CTR"},
    {"aes-256-ctr", "AES-256-CTR"},
    {"aes-128-cfb", "AES-128-CFB"},
    {"aes-192-cfb", "AES-192-CFB"},
    {"aes-256-cfb", "AES-256-CFB"},
    {"rc4-md5", "RC4-MD5"},
    {"chacha20-ietf", "CHACHA20-IETF"},
    {"xchacha20", "XCHACHA20"},
    {"chacha20", "CHACHA20"},
};

Result<std::vector<uint8_t>> Header(const conn::Addr& destination) {
  auto h = socks5::ParseAddrToSocksAddr(destination);
  if (!h) return kBadDestination;
  return h->bytes();
}

}  // namespace

Result<std::shared_ptr<const Method>> Method::New(std::string_view name,
                                                  std::string_view password) {
  // A null cipher stands for no encryption; the dial functions test for it before they wrap.
  if (name == "none")
    return std::shared_ptr<const Method>(std::make_shared<Method>(core::CipherPtr{}));
  if (ss2022::Method::IsMethod(name)) {
    auto m = ss2022::Method::New(name, password);
    if (!m) return m.error();
    return std::shared_ptr<const Method>(std::make_shared<Method>(std::move(*m)));
  }
  // The table is matched by exact case, unlike PickCipher: "AES-128-GCM" has no entry and is
  // refused. "dummy" has none either, so PickCipher's pass-through is not reached from here.
  auto m = kMethods.find(name);
  if (m == kMethods.end()) return Errorf("unknown method: %s", name);
  // The empty key makes PickCipher derive one from the password.
  auto cipher = core::PickCipher(m->second, {}, password);
  if (!cipher) return cipher.error();
  return std::shared_ptr<const Method>(std::make_shared<Method>(std::move(*cipher)));
}

conn::Task<Result<conn::ConnPtr>> Method::DialConn(conn::ConnPtr c,
                                                   const conn::Addr& destination) const {
  // Encoded before anything is written, so a bad destination fails without a byte sent.
  auto header = Header(destination);
  if (!header) co_return header.error();
  if (ss2022_) {
    auto s = ss2022::StreamConn::Client(std::move(c), ss2022_, socks5::Addr(std::move(*header)));
    if (Error err = co_await s->SendRequest()) co_return err;
    co_return conn::ConnPtr(s);
  }
  conn::ConnPtr s = cipher_ ? cipher_->StreamConn(std::move(c)) : std::move(c);
  conn::IoResult r = co_await s->Write(*header);
  if (r.err) co_return r.err;
  co_return s;
}

// There is no error result, so a failed encoding travels inside an EarlyConn. Nothing is sent
// here, unlike in DialConn, which waits for its header or request to go out.
conn::ConnPtr Method::DialEarlyConn(conn::ConnPtr c, const conn::Addr& destination) const {
  if (ss2022_) {
    // The 2022 request carries the destination and the first payload in one sealed header.
    auto header = Header(destination);
    if (!header) return std::make_shared<EarlyConn>(std::move(c), header.error());
    return ss2022::StreamConn::Client(std::move(c), ss2022_, socks5::Addr(std::move(*header)));
  }
  // The cipher stream lies under EarlyConn, so header and first payload reach it as one write.
  conn::ConnPtr s = cipher_ ? cipher_->StreamConn(std::move(c)) : std::move(c);
  auto header = Header(destination);
  // An address that cannot be encoded fails at the first write.
  if (!header) return std::make_shared<EarlyConn>(std::move(s), header.error());
  return std::make_shared<EarlyConn>(std::move(s), std::move(*header));
}

conn::PacketConnPtr Method::DialPacketConn(conn::PacketConnPtr pc, const conn::Addr& server) const {
  // Lies between the cipher layer and pc, so with a cipher it handles datagrams in encrypted form.
  conn::PacketConnPtr from_server = std::make_shared<ServerPacketConn>(std::move(pc), server);
  conn::PacketConnPtr inner;
  if (ss2022_) {
    // This 2022 class shares its name with the one made below but takes the cipher's place in the
    // stack.
    inner = std::make_shared<ss2022::ClientPacketConn>(std::move(from_server),
                                                       ss2022::ClientCodec(ss2022_));
  } else {
    inner = cipher_ ? cipher_->PacketConn(std::move(from_server)) : std::move(from_server);
  }
  // Outermost, because the address header belongs inside the encrypted plaintext: a write adds the
  // header first, then passes the encryption layer, then goes down to pc.
  return std::make_shared<ClientPacketConn>(std::move(inner), server);
}

}  // namespace tarsel::transport::shadowsocks::method
