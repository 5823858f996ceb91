#include "transport/sudoku/kip.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "component/tls/handshake/key_schedule.h"
#include "transport/shadowsocks/crypto/read_full.h"
#include "transport/sudoku/crypto/big_endian.h"
#include "transport/sudoku/crypto/hex.h"
#include "transport/sudoku/obfs/sudoku/words.h"

namespace tarsel::transport::sudoku {

namespace conn = common::net::conn;
using crypto::GetBE;
using crypto::PutBE;

const Error kKIPProtocolError = Error::New("kip protocol error");

namespace {

constexpr size_t kClientHelloSize = 68;
constexpr size_t kServerHelloSize = 52;

}  // namespace

std::vector<uint8_t> KIPClientHello::EncodePayload() const {
  std::vector<uint8_t> out;
  out.reserve(72);
  PutBE(out, static_cast<uint64_t>(timestamp), 8);
  out.insert(out.end(), user_hash.begin(), user_hash.end());
  out.insert(out.end(), nonce.begin(), nonce.end());
  out.insert(out.end(), client_pub.begin(), client_pub.end());
  PutBE(out, features, 4);
  if (has_table_hint) PutBE(out, table_hint, 4);
  return out;
}

std::vector<uint8_t> KIPServerHello::EncodePayload() const {
  std::vector<uint8_t> out(nonce.begin(), nonce.end());
  out.insert(out.end(), server_pub.begin(), server_pub.end());
  PutBE(out, selected_features, 4);
  return out;
}

Result<KIPClientHello> DecodeKIPClientHelloPayload(std::span<const uint8_t> p) {
  if (p.size() < kClientHelloSize) return Errorf("%w: client hello too short", kKIPProtocolError);
  KIPClientHello h;
  h.timestamp = static_cast<int64_t>(GetBE(p.data(), 8));
  std::memcpy(h.user_hash.data(), p.data() + 8, 8);
  std::memcpy(h.nonce.data(), p.data() + 16, 16);
  std::memcpy(h.client_pub.data(), p.data() + 32, 32);
  h.features = static_cast<uint32_t>(GetBE(p.data() + 64, 4));
  if (p.size() >= 72) {
    h.has_table_hint = true;
    h.table_hint = static_cast<uint32_t>(GetBE(p.data() + 68, 4));
  }
  return h;
}

Result<KIPServerHello> DecodeKIPServerHelloPayload(std::span<const uint8_t> p) {
  if (p.size() != kServerHelloSize) {
    return Errorf("%w: server hello bad len: %d", kKIPProtocolError, p.size());
  }
  KIPServerHello h;
  std::memcpy(h.nonce.data(), p.data(), 16);
  std::memcpy(h.server_pub.data(), p.data() + 16, 32);
  h.selected_features = static_cast<uint32_t>(GetBE(p.data() + 48, 4));
  return h;
}

conn::Task<Error> WriteKIPMessage(conn::Conn& c, uint8_t type, std::span<const uint8_t> payload) {
  if (payload.size() > 65535) {
    co_return Errorf("%w: payload too large: %d", kKIPProtocolError, payload.size());
  }
  std::vector<uint8_t> msg{'k', 'i', 'p', type};
  PutBE(msg, payload.size(), 2);
  msg.insert(msg.end(), payload.begin(), payload.end());
  auto r = co_await c.Write(msg);
  co_return r.err;
}

conn::Task<Result<KIPMessage>> ReadKIPMessage(conn::Conn& c) {
  uint8_t header[6];
  auto r = co_await shadowsocks::crypto::ReadFull(c, header);
  if (r.err) co_return r.err;
  if (header[0] != 'k' || header[1] != 'i' || header[2] != 'p') {
    co_return Errorf("%w: bad magic", kKIPProtocolError);
  }
  KIPMessage m;
  m.type = header[3];
  m.payload.resize(GetBE(header + 4, 2));
  if (!m.payload.empty()) {
    r = co_await shadowsocks::crypto::ReadFull(c, m.payload);
    if (r.err) {
      co_return Is(r.err, conn::kEOF) ? shadowsocks::crypto::kUnexpectedEOF : r.err;
    }
  }
  co_return m;
}

std::array<uint8_t, 8> KIPUserHashFromKey(std::string_view key) {
  std::string trimmed = obfs::sudoku::TrimSpace(key);
  std::array<uint8_t, 8> out{};
  if (trimmed.empty()) return out;
  // A hexadecimal key is named by its bytes, whatever the case of its digits.
  auto decoded = crypto::DecodeHex(trimmed);
  std::vector<uint8_t> material =
      decoded ? *decoded : std::vector<uint8_t>(trimmed.begin(), trimmed.end());
  auto digest = component::tls::handshake::Hash(EVP_sha256(), material);
  std::copy_n(digest.begin(), 8, out.begin());
  return out;
}

}  // namespace tarsel::transport::sudoku
