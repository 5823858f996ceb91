#include "component/tls/server/client_hello.h"

#include "component/tls/handshake/codes.h"

namespace tarsel::component::tls::server {

namespace {

namespace hs = handshake;

const Error kMalformed = Error::New("tls: malformed ClientHello");

bool ReadU16List(hs::WireReader& r, int prefix, std::vector<uint16_t>& out) {
  hs::WireReader list({});
  if (!r.Vector(prefix, list)) return false;
  while (!list.Empty()) {
    uint16_t v = 0;
    if (!list.U16(v)) return false;
    out.push_back(v);
  }
  return true;
}

bool ReadServerName(hs::WireReader r, std::string& out) {
  hs::WireReader list({});
  if (!r.Vector(2, list) || !r.Empty()) return false;
  while (!list.Empty()) {
    uint8_t type = 0;
    hs::Bytes name;
    if (!list.U8(type) || !list.VectorBytes(2, name)) return false;
    if (type == 0 && out.empty()) out.assign(name.begin(), name.end());
  }
  return true;
}

bool ReadKeyShares(hs::WireReader r, std::vector<std::pair<uint16_t, hs::Bytes>>& out) {
  hs::WireReader list({});
  if (!r.Vector(2, list) || !r.Empty()) return false;
  while (!list.Empty()) {
    uint16_t group = 0;
    hs::Bytes share;
    if (!list.U16(group) || !list.VectorBytes(2, share)) return false;
    out.emplace_back(group, std::move(share));
  }
  return true;
}

constexpr uint16_t kQuicTransportParameters = 0x39;

bool ReadAlpn(hs::WireReader r, std::vector<std::string>& out) {
  hs::WireReader list({});
  if (!r.Vector(2, list) || !r.Empty()) return false;
  while (!list.Empty()) {
    hs::Bytes name;
    if (!list.VectorBytes(1, name)) return false;
    out.emplace_back(name.begin(), name.end());
  }
  return true;
}

bool ReadPsk(hs::WireReader r, ClientHelloInfo& info) {
  hs::WireReader ids({}), binders({});
  if (!r.Vector(2, ids)) return false;
  // The binders list follows the identities to the extension's end.
  const size_t binders_left = r.Left();
  if (!r.Vector(2, binders) || !r.Empty()) return false;
  while (!ids.Empty()) {
    ClientHelloInfo::PskIdentity id;
    if (!ids.VectorBytes(2, id.identity) || id.identity.empty() || !ids.U32(id.obfuscated_age))
      return false;
    info.psk_identities.push_back(std::move(id));
  }
  while (!binders.Empty()) {
    hs::Bytes binder;
    if (!binders.VectorBytes(1, binder) || binder.size() < 32) return false;
    info.psk_binders.push_back(std::move(binder));
  }
  info.psk_binders_offset = binders_left;
  return !info.psk_identities.empty() && info.psk_identities.size() == info.psk_binders.size();
}

}  // namespace

Result<ClientHelloInfo> ParseClientHello(std::span<const uint8_t> message) {
  hs::WireReader m(message);
  uint8_t type = 0;
  hs::WireReader r({});
  if (!m.U8(type) || type != hs::message::kClientHello || !m.Vector(3, r) || !m.Empty())
    return kMalformed;
  ClientHelloInfo info;
  hs::Bytes compression;
  if (!r.U16(info.legacy_version) || !r.Copy(32, info.random)) return kMalformed;
  info.session_id_offset = message.size() - r.Left() + 1;
  if (!r.VectorBytes(1, info.session_id) || info.session_id.size() > 32 ||
      !ReadU16List(r, 2, info.cipher_suites) || !r.VectorBytes(1, compression))
    return kMalformed;
  if (r.Empty()) return info;
  hs::WireReader extensions({});
  if (!r.Vector(2, extensions) || !r.Empty()) return kMalformed;
  while (!extensions.Empty()) {
    uint16_t ext = 0;
    hs::WireReader body({});
    if (!extensions.U16(ext) || !extensions.Vector(2, body)) return kMalformed;
    bool ok = true;
    // pre_shared_key must be the last extension.
    if (!info.psk_identities.empty()) return kMalformed;
    switch (ext) {
      case hs::extension::kServerName:
        ok = ReadServerName(body, info.server_name);
        break;
      case hs::extension::kSupportedVersions:
        ok = ReadU16List(body, 1, info.supported_versions) && body.Empty();
        break;
      case hs::extension::kSupportedGroups:
        ok = ReadU16List(body, 2, info.supported_groups) && body.Empty();
        break;
      case hs::extension::kSignatureAlgorithms:
        ok = ReadU16List(body, 2, info.signature_schemes) && body.Empty();
        break;
      case hs::extension::kKeyShare:
        ok = ReadKeyShares(body, info.key_shares);
        break;
      case hs::extension::kAlpn:
        ok = ReadAlpn(body, info.alpn);
        break;
      case hs::extension::kEncryptedClientHello:
        info.ech = hs::Bytes(body.Rest().begin(), body.Rest().end());
        info.ech_offset = message.size() - extensions.Left() - info.ech->size();
        break;
      case hs::extension::kPskKeyExchangeModes: {
        hs::Bytes modes;
        ok = body.VectorBytes(1, modes) && body.Empty();
        info.psk_modes = std::move(modes);
        break;
      }
      case hs::extension::kEarlyData:
        ok = body.Empty();
        info.early_data = true;
        break;
      case hs::extension::kPreSharedKey:
        ok = ReadPsk(body, info);
        // From the binders' distance to the message end to their place in the message.
        info.psk_binders_offset = message.size() - extensions.Left() - info.psk_binders_offset;
        break;
      case kQuicTransportParameters:
        info.quic_transport_parameters = hs::Bytes(body.Rest().begin(), body.Rest().end());
        break;
      default:
        break;
    }
    if (!ok) return kMalformed;
  }
  return info;
}

}  // namespace tarsel::component::tls::server
