#include "component/tls/handshake/messages.h"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>

#include "component/tls/handshake/codes.h"

namespace tarsel::component::tls::handshake {

namespace {

Error Malformed(const char* what) {
  return Error::New(std::string("tls: malformed ") + what);
}

bool ParseExtensions(WireReader& r, std::vector<RawExtension>& out) {
  WireReader list({});
  if (!r.Vector(2, list)) return false;
  while (!list.Empty()) {
    RawExtension e;
    if (!list.U16(e.type) || !list.VectorBytes(2, e.data)) return false;
    for (const auto& seen : out)
      if (seen.type == e.type) return false;
    out.push_back(std::move(e));
  }
  return list.Ok();
}

constexpr size_t kMaxCertificateSize = 1 << 24;
// Certificate chains are the largest messages; 256 KiB is far beyond real ones.
constexpr size_t kMaxHandshakeMessage = 1 << 18;

}  // namespace

Result<ServerHello> ParseServerHello(std::span<const uint8_t> body) {
  ServerHello h;
  WireReader r(body);
  if (!r.U16(h.legacy_version) || !r.Copy(32, h.random) || !r.VectorBytes(1, h.session_id) ||
      !r.U16(h.cipher_suite) || !r.U8(h.compression))
    return Malformed("ServerHello");
  h.retry = std::equal(h.random.begin(), h.random.end(), std::begin(kHelloRetryRandom));
  // A TLS 1.2 server may send no extensions at all.
  if (!r.Empty() && !ParseExtensions(r, h.extensions)) return Malformed("ServerHello");
  if (!r.Empty()) return Malformed("ServerHello");
  for (const auto& e : h.extensions) {
    WireReader x(e.data);
    switch (e.type) {
      case extension::kSupportedVersions:
        if (!x.U16(h.selected_version) || !x.Empty()) return Malformed("ServerHello");
        break;
      case extension::kKeyShare: {
        uint16_t g = 0;
        if (!x.U16(g)) return Malformed("ServerHello");
        h.key_share_group = g;
        if (!h.retry && (!x.VectorBytes(2, h.key_share) || h.key_share.empty()))
          return Malformed("ServerHello");
        if (!x.Empty()) return Malformed("ServerHello");
        break;
      }
      case extension::kCookie:
        if (!x.VectorBytes(2, h.cookie) || h.cookie.empty() || !x.Empty())
          return Malformed("ServerHello");
        break;
      case extension::kPreSharedKey: {
        uint16_t id = 0;
        if (!x.U16(id) || !x.Empty()) return Malformed("ServerHello");
        h.selected_identity = id;
        break;
      }
      default:
        break;
    }
  }
  return h;
}

Result<EncryptedExtensions> ParseEncryptedExtensions(std::span<const uint8_t> body) {
  EncryptedExtensions ee;
  WireReader r(body);
  if (!ParseExtensions(r, ee.extensions) || !r.Empty()) return Malformed("EncryptedExtensions");
  for (const auto& e : ee.extensions) {
    if (e.type != extension::kAlpn) continue;
    WireReader x(e.data), list({}), name({});
    // Exactly one protocol, not empty.
    if (!x.Vector(2, list) || !x.Empty() || !list.Vector(1, name) || !list.Empty() ||
        name.Left() == 0)
      return Malformed("EncryptedExtensions");
    const auto p = name.Rest();
    ee.alpn.assign(p.begin(), p.end());
  }
  return ee;
}

Result<CertificateMessage> ParseCertificate(std::span<const uint8_t> body, bool tls13) {
  CertificateMessage m;
  WireReader r(body), list({});
  if (tls13 && !r.VectorBytes(1, m.context)) return Malformed("Certificate");
  if (!r.Vector(3, list) || !r.Empty()) return Malformed("Certificate");
  while (!list.Empty()) {
    Bytes der;
    if (!list.VectorBytes(3, der) || der.empty()) return Malformed("Certificate");
    if (tls13) {
      WireReader extensions({});
      if (!list.Vector(2, extensions)) return Malformed("Certificate");
    }
    m.chain.push_back(std::move(der));
  }
  if (!list.Ok()) return Malformed("Certificate");
  return m;
}

Result<Bytes> DecompressCertificate(std::span<const uint8_t> body) {
  WireReader r(body);
  uint16_t algorithm = 0;
  uint32_t length = 0;
  Bytes compressed;
  if (!r.U16(algorithm) || !r.U24(length) || !r.VectorBytes(3, compressed) || !r.Empty() ||
      length == 0 || length > kMaxCertificateSize)
    return Malformed("CompressedCertificate");
  Bytes out(length);
  bool ok = false;
  if (algorithm == 1) {
    uLongf n = length;
    ok = uncompress(out.data(), &n, compressed.data(), compressed.size()) == Z_OK && n == length;
  } else if (algorithm == 2) {
    size_t n = length;
    ok = BrotliDecoderDecompress(compressed.size(), compressed.data(), &n, out.data()) ==
             BROTLI_DECODER_RESULT_SUCCESS &&
         n == length;
  } else if (algorithm == 3) {
    const size_t n = ZSTD_decompress(out.data(), length, compressed.data(), compressed.size());
    ok = !ZSTD_isError(n) && n == length;
  } else {
    return Error::New("tls: unknown certificate compression");
  }
  if (!ok) return Error::New("tls: bad compressed certificate");
  return out;
}

Result<CertificateRequest> ParseCertificateRequest(std::span<const uint8_t> body) {
  CertificateRequest m;
  WireReader r(body);
  std::vector<RawExtension> extensions;
  if (!r.VectorBytes(1, m.context) || !ParseExtensions(r, extensions) || !r.Empty())
    return Malformed("CertificateRequest");
  for (const auto& e : extensions) {
    if (e.type != extension::kSignatureAlgorithms) continue;
    WireReader x(e.data), list({});
    if (!x.Vector(2, list) || !x.Empty()) return Malformed("CertificateRequest");
    while (!list.Empty()) {
      uint16_t s = 0;
      if (!list.U16(s)) return Malformed("CertificateRequest");
      m.schemes.push_back(s);
    }
  }
  if (m.schemes.empty()) return Malformed("CertificateRequest");
  return m;
}

Result<CertificateVerify> ParseCertificateVerify(std::span<const uint8_t> body) {
  CertificateVerify m;
  WireReader r(body);
  if (!r.U16(m.scheme) || !r.VectorBytes(2, m.signature) || !r.Empty() || m.signature.empty())
    return Malformed("CertificateVerify");
  return m;
}

Result<NewSessionTicket> ParseNewSessionTicket(std::span<const uint8_t> body) {
  NewSessionTicket t;
  WireReader r(body);
  std::vector<RawExtension> extensions;
  if (!r.U32(t.lifetime) || !r.U32(t.age_add) || !r.VectorBytes(1, t.nonce) ||
      !r.VectorBytes(2, t.ticket) || t.ticket.empty() || !ParseExtensions(r, extensions) ||
      !r.Empty())
    return Malformed("NewSessionTicket");
  for (const auto& e : extensions) {
    if (e.type != extension::kEarlyData) continue;
    WireReader x(e.data);
    if (!x.U32(t.max_early_data) || !x.Empty()) return Malformed("NewSessionTicket");
  }
  return t;
}

Result<bool> ParseKeyUpdate(std::span<const uint8_t> body) {
  if (body.size() != 1 || body[0] > 1) return Malformed("KeyUpdate");
  return body[0] == 1;
}

Bytes HandshakeMessage(uint8_t type, std::span<const uint8_t> body) {
  Bytes out;
  WireWriter w(out);
  w.U8(type);
  w.PutVector(3, body);
  return out;
}

std::span<const uint8_t> MessageBody(const Bytes& message) {
  return std::span<const uint8_t>(message).subspan(4);
}

bool MessageReader::TooLarge() const {
  if (buffer_.size() < 4) return false;
  const size_t length = static_cast<size_t>(buffer_[1]) << 16 | buffer_[2] << 8 | buffer_[3];
  return length > kMaxHandshakeMessage;
}

std::optional<std::pair<uint8_t, Bytes>> MessageReader::Next() {
  if (buffer_.size() < 4) return std::nullopt;
  const size_t length = static_cast<size_t>(buffer_[1]) << 16 | buffer_[2] << 8 | buffer_[3];
  if (buffer_.size() < 4 + length) return std::nullopt;
  std::pair<uint8_t, Bytes> out{buffer_[0], Bytes(buffer_.begin(), buffer_.begin() + 4 + length)};
  buffer_.erase(buffer_.begin(), buffer_.begin() + 4 + length);
  return out;
}

}  // namespace tarsel::component::tls::handshake
