#include "component/tls/preset/randomized.h"

#include <algorithm>
#include <random>

#include "component/tls/handshake/codes.h"

namespace tarsel::component::tls::preset {

namespace hs = handshake;
namespace ext = handshake::extension;

hs::HelloLayout RandomizedLayout(uint64_t seed, const RandomizedWeights& w) {
  std::mt19937_64 rng(seed);
  auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
  hs::HelloLayout s;
  const bool tls13 = chance(w.offer_tls13);
  const bool grease = chance(w.grease);

  std::vector<uint16_t> tls13_suites = {hs::suite::kAes128GcmSha256, hs::suite::kAes256GcmSha384,
                                        hs::suite::kChacha20Poly1305Sha256};
  std::vector<uint16_t> tls12_suites = {0xc02b, 0xc02f, 0xc02c, 0xc030, 0xcca9, 0xcca8,
                                        0xc013, 0xc014, 0x009c, 0x009d, 0x002f, 0x0035};
  std::shuffle(tls13_suites.begin(), tls13_suites.end(), rng);
  std::shuffle(tls12_suites.begin() + 6, tls12_suites.end(), rng);
  if (chance(w.drop_some_suites)) {
    // Keep every AEAD suite; drop some of the CBC ones.
    std::erase_if(tls12_suites,
                  [&](uint16_t c) { return (c < 0xc02b || c > 0xcca9) && chance(0.5); });
  }
  if (grease) s.cipher_suites.push_back(hs::kGrease);
  if (tls13)
    s.cipher_suites.insert(s.cipher_suites.end(), tls13_suites.begin(), tls13_suites.end());
  s.cipher_suites.insert(s.cipher_suites.end(), tls12_suites.begin(), tls12_suites.end());
  s.session_id = tls13 || chance(0.5);

  std::vector<uint16_t> groups = {hs::group::kX25519, hs::group::kP256, hs::group::kP384};
  if (chance(w.p521)) groups.push_back(hs::group::kP521);
  const bool p256_first = chance(w.p256_first_share);
  std::vector<uint16_t> shares = {p256_first ? hs::group::kP256 : hs::group::kX25519};
  if (chance(w.second_share)) shares.push_back(p256_first ? hs::group::kX25519 : hs::group::kP256);
  std::vector<uint16_t> schemes = {0x0403, 0x0804, 0x0401, 0x0503, 0x0805, 0x0501, 0x0806, 0x0601};
  if (chance(w.ecdsa_sha1)) schemes.push_back(hs::scheme::kEcdsaSha1);
  if (chance(0.5)) schemes.push_back(hs::scheme::kEcdsaP521Sha512);

  using E = hs::ExtensionLayout;
  std::vector<E> body;
  body.push_back(E{.type = ext::kServerName});
  if (chance(w.extended_master_secret)) body.push_back(E{.type = ext::kExtendedMasterSecret});
  if (chance(w.renegotiation_info)) body.push_back(E{.type = ext::kRenegotiationInfo, .data = {0}});
  std::vector<uint16_t> offered_groups = groups;
  if (grease) offered_groups.insert(offered_groups.begin(), hs::kGrease);
  body.push_back(E{.type = ext::kSupportedGroups, .values = offered_groups});
  body.push_back(E{.type = ext::kEcPointFormats, .data = {1, 0}});
  if (chance(w.session_ticket)) body.push_back(E{.type = ext::kSessionTicket});
  if (chance(w.alpn)) body.push_back(E{.type = ext::kAlpn, .protocols = {"h2", "http/1.1"}});
  if (chance(w.status_request))
    body.push_back(E{.type = ext::kStatusRequest, .data = {1, 0, 0, 0, 0}});
  body.push_back(E{.type = ext::kSignatureAlgorithms, .values = schemes});
  if (chance(w.signed_certificate_timestamp))
    body.push_back(E{.type = ext::kSignedCertificateTimestamp});
  if (tls13) {
    std::vector<uint16_t> share_list = shares;
    if (grease) share_list.insert(share_list.begin(), hs::kGrease);
    body.push_back(E{.type = ext::kKeyShare, .values = share_list});
    body.push_back(E{.type = ext::kPskKeyExchangeModes, .data = {1, 1}});
    std::vector<uint16_t> versions = {hs::version::kTls13, hs::version::kTls12};
    if (grease) versions.insert(versions.begin(), hs::kGrease);
    body.push_back(E{.type = ext::kSupportedVersions, .values = versions});
    if (chance(w.compress_certificate))
      body.push_back(E{.type = ext::kCompressCertificate, .values = {0x0002}});
  }
  std::shuffle(body.begin(), body.end(), rng);

  if (grease) s.extensions.push_back(E{.type = hs::kGrease});
  s.extensions.insert(s.extensions.end(), body.begin(), body.end());
  if (grease) s.extensions.push_back(E{.type = hs::kGrease, .data = {0}});
  if (chance(w.padding)) s.extensions.push_back(E{.type = ext::kPadding});
  return s;
}

}  // namespace tarsel::component::tls::preset
