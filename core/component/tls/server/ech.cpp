/*
 * Finds and decrypts the inner ClientHello that a client sealed inside its outer one, and writes
 * the proof that it was accepted. OpenEch tries the server's keys on the first hello and returns
 * the HPKE context with the result; OpenEchAgain needs that same context for the hello after a
 * retry. Both rely on ReadOuter for the extension and its authenticated data, and on DecodeInner
 * to rebuild a normal message. ConfirmEch runs later, on the finished answer before it enters the
 * transcript.
 */
#include "component/tls/server/ech.h"

#include <algorithm>

#include "common/crypto/hpke.h"
#include "component/ech/echparser/echparser.h"
#include "component/tls/handshake/codes.h"
#include "component/tls/handshake/key_schedule.h"
#include "component/tls/handshake/messages.h"

namespace tarsel::component::tls::server {

namespace hs = handshake;
namespace hpke = common::crypto::hpke;

namespace {

// The encoded inner hello back as a message: its fields are walked to find where the padding
// starts, and the outer session id goes in place of the empty one.
std::optional<Bytes> DecodeInner(std::span<const uint8_t> encoded, const Bytes& session_id) {
  hs::WireReader r(encoded);
  uint16_t version = 0;
  std::span<const uint8_t> random;
  hs::Bytes empty_id, compression;
  hs::WireReader suites({}), extensions({});
  // The inner hello must carry an empty session id, as the outer one takes its place below.
  if (!r.U16(version) || !r.Take(32, random) || !r.VectorBytes(1, empty_id) || !empty_id.empty() ||
      !r.Vector(2, suites) || !r.VectorBytes(1, compression) || !r.Vector(2, extensions))
    return std::nullopt;
  // What follows the extensions is padding and must be all zeros.
  for (uint8_t b : r.Rest())
    if (b != 0) return std::nullopt;
  const size_t used = encoded.size() - r.Left();
  Bytes body;
  hs::WireWriter w(body);
  w.Put(encoded.first(2 + 32));
  w.PutVector(1, session_id);
  // Skips the version, the random and the one length byte of the empty session id, then copies up
  // to where the padding starts.
  w.Put(encoded.subspan(2 + 32 + 1, used - (2 + 32 + 1)));
  return hs::HandshakeMessage(hs::message::kClientHello, body);
}

}  // namespace

namespace {

struct OuterExtension {
  uint16_t kdf = 0;
  uint16_t aead = 0;
  uint8_t config_id = 0;
  Bytes enc;
  Bytes payload;
  Bytes aad;  // the outer hello without its header, the payload zeroed
};

std::optional<OuterExtension> ReadOuter(const ClientHelloInfo& outer, const Bytes& message) {
  if (!outer.ech) return std::nullopt;
  hs::WireReader r(*outer.ech);
  uint8_t type = 0;
  OuterExtension e;
  if (!r.U8(type) || type != 0 || !r.U16(e.kdf) || !r.U16(e.aead) || !r.U8(e.config_id) ||
      !r.VectorBytes(2, e.enc) || !r.VectorBytes(2, e.payload) || !r.Empty())
    return std::nullopt;
  e.aad.assign(message.begin() + 4, message.end());
  // The payload is the extension's last field, so its start is counted back from the end; 4 is the
  // message header that the aad leaves out. With the extension body at 200, 242 bytes long and a
  // payload of 200, this gives 200 - 4 + 242 - 200 = 238.
  const size_t payload_at = outer.ech_offset - 4 + outer.ech->size() - e.payload.size();
  std::fill_n(e.aad.begin() + static_cast<ptrdiff_t>(payload_at), e.payload.size(), 0);
  return e;
}

}  // namespace

std::optional<EchOpened> OpenEch(const ClientHelloInfo& outer, const Bytes& message,
                                 const std::vector<EchKey>& keys) {
  auto e = ReadOuter(outer, message);
  if (!e) return std::nullopt;
  for (const auto& key : keys) {
    auto config = ech::echparser::ParseECHConfig(key.config);
    if (!config || config->first || config->second.ConfigID != e->config_id) continue;
    // HPKE mixes this into the keys, so it must match the client's bytes exactly: the label, a
    // zero byte and the whole configuration.
    Bytes info = {'t', 'l', 's', ' ', 'e', 'c', 'h', 0};
    info.insert(info.end(), key.config.begin(), key.config.end());
    auto context =
        hpke::SetupBaseR({config->second.KemID, e->kdf, e->aead}, e->enc, key.private_key, info);
    if (!context) continue;
    auto encoded = context->Open(e->aad, e->payload);
    // Ids are a single byte and may be shared by several configurations, so a failure moves on to
    // the next key.
    if (!encoded) continue;
    auto inner = DecodeInner(*encoded, outer.session_id);
    // The key was the right one, so a malformed inner hello ends the search.
    if (!inner) return std::nullopt;
    return EchOpened{std::move(*inner), std::make_shared<hpke::Context>(std::move(*context))};
  }
  return std::nullopt;
}

std::optional<Bytes> OpenEchAgain(const ClientHelloInfo& outer, const Bytes& message,
                                  EchOpened& first) {
  auto e = ReadOuter(outer, message);
  // The second hello reuses the first one's key exchange and must therefore send an empty enc.
  if (!e || !e->enc.empty()) return std::nullopt;
  auto encoded = first.context->Open(e->aad, e->payload);
  if (!encoded) return std::nullopt;
  return DecodeInner(*encoded, outer.session_id);
}

void ConfirmEch(const EVP_MD* md, std::span<const uint8_t> inner_random,
                std::span<const uint8_t> before, Bytes& message, bool retry) {
  // A ServerHello's random ends 4 + 2 + 32 bytes into the message.
  constexpr size_t kRandomEnd = 4 + 2 + 32;
  // In a ServerHello this is 38 - 8 = 30, so bytes 30 to 37 are replaced.
  const size_t at = retry ? message.size() - 8 : kRandomEnd - 8;
  // The client computes the same hash with these bytes zeroed, so they are cleared before hashing.
  std::fill_n(message.begin() + static_cast<ptrdiff_t>(at), 8, 0);
  Bytes confirmed(before.begin(), before.end());
  confirmed.insert(confirmed.end(), message.begin(), message.end());
  const Bytes secret = hs::HkdfExtract(md, {}, inner_random);
  const Bytes confirmation =
      hs::ExpandLabel(md, secret, retry ? "hrr ech accept confirmation" : "ech accept confirmation",
                      hs::Hash(md, confirmed), 8);
  std::copy(confirmation.begin(), confirmation.end(), message.begin() + static_cast<ptrdiff_t>(at));
}

}  // namespace tarsel::component::tls::server
