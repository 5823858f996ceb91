#include "component/tls/handshake/client_hello.h"

#include <openssl/rand.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>

#include "component/tls/handshake/codes.h"

namespace tarsel::component::tls::handshake {

namespace {

Bytes RandomBytes(size_t n) {
  Bytes out(n);
  if (n > 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1) std::abort();
  return out;
}

uint16_t RandomGrease() {
  const uint8_t nibble = RandomBytes(1)[0] & 0xf0;
  const uint8_t b = static_cast<uint8_t>(nibble | 0x0a);
  return static_cast<uint16_t>(b << 8 | b);
}

bool KeepsPlace(uint16_t type) {
  return type == kGrease || type == extension::kPadding || type == extension::kPreSharedKey;
}

bool IsIPLiteral(const std::string& name) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(name, ec);
  return !ec;
}

// The values as offered, without the layout's GREASE placeholder.
std::vector<uint16_t> WithoutGrease(const std::vector<uint16_t>& values) {
  std::vector<uint16_t> out;
  for (uint16_t v : values)
    if (v != kGrease) out.push_back(v);
  return out;
}

}  // namespace

HelloLayout DefaultHelloLayout() {
  HelloLayout s;
  s.cipher_suites = {suite::kAes128GcmSha256,
                     suite::kAes256GcmSha384,
                     suite::kChacha20Poly1305Sha256,
                     0xc02b,
                     0xc02f,
                     0xc02c,
                     0xc030,
                     0xcca9,
                     0xcca8};
  using E = ExtensionLayout;
  s.extensions = {
      E{.type = extension::kServerName},
      E{.type = extension::kExtendedMasterSecret},
      E{.type = extension::kRenegotiationInfo, .data = {0}},
      E{.type = extension::kSupportedGroups,
        .values = {group::kX25519, group::kP256, group::kP384, group::kP521}},
      E{.type = extension::kEcPointFormats, .data = {1, 0}},
      E{.type = extension::kSignatureAlgorithms,
        .values = {scheme::kEcdsaP256Sha256, scheme::kRsaPssRsaeSha256, scheme::kRsaPkcs1Sha256,
                   scheme::kEcdsaP384Sha384, scheme::kRsaPssRsaeSha384, scheme::kRsaPkcs1Sha384,
                   scheme::kRsaPssRsaeSha512, scheme::kRsaPkcs1Sha512, scheme::kEd25519}},
      E{.type = extension::kAlpn},
      E{.type = extension::kKeyShare, .values = {group::kX25519}},
      E{.type = extension::kPskKeyExchangeModes, .data = {1, 1}},
      E{.type = extension::kSupportedVersions, .values = {version::kTls13, version::kTls12}},
  };
  return s;
}

HelloRandom DrawHelloRandom(const HelloLayout& layout) {
  HelloRandom d;
  d.random = RandomBytes(32);
  if (layout.session_id) d.session_id = RandomBytes(32);
  d.grease_cipher = RandomGrease();
  d.grease_group = RandomGrease();
  d.grease_extension1 = RandomGrease();
  d.grease_extension2 = RandomGrease();
  if (d.grease_extension2 == d.grease_extension1) d.grease_extension2 ^= 0x1010;
  d.grease_version = RandomGrease();
  for (size_t i = 0; i < layout.extensions.size(); ++i)
    d.order.push_back(i);
  if (layout.shuffle_extensions) {
    std::vector<size_t> movable;
    for (size_t i : d.order)
      if (!KeepsPlace(layout.extensions[i].type)) movable.push_back(i);
    // Fisher-Yates with the secure source; the slight modulo bias does not matter here.
    for (size_t i = movable.size(); i > 1; --i) {
      uint32_t r = 0;
      RAND_bytes(reinterpret_cast<uint8_t*>(&r), sizeof(r));
      std::swap(movable[i - 1], movable[r % i]);
    }
    size_t next = 0;
    for (size_t& slot : d.order)
      if (!KeepsPlace(layout.extensions[slot].type)) slot = movable[next++];
  }
  // An outer encrypted_client_hello that no server can open: HKDF-SHA256 with AES-128-GCM, a
  // random configuration id, a random X25519-sized key and a payload of one of the padded sizes.
  Bytes& e = d.grease_ech;
  WireWriter w(e);
  w.U8(0);
  w.U16(1);
  w.U16(1);
  w.U8(RandomBytes(1)[0]);
  w.PutVector(2, RandomBytes(32));
  static const size_t kPayloads[] = {144, 176, 208, 240};
  w.PutVector(2, RandomBytes(kPayloads[RandomBytes(1)[0] % 4]));
  return d;
}

Result<ClientHello> ClientHello::Make(HelloLayout layout, HelloRandom draws,
                                      std::string server_name, std::vector<std::string> alpn) {
  ClientHello h;
  // A key share this client cannot make is left out, and its group is not offered either: the
  // server would pick it first. Other groups it cannot run stay in the list as the browser
  // sends them; a server that asks for one of those fails the handshake.
  std::vector<uint16_t> dropped;
  for (const auto& e : layout.extensions)
    if (e.type == extension::kKeyShare)
      for (uint16_t g : e.values)
        if (g != kGrease && !KeyShareSupported(g)) dropped.push_back(g);
  for (auto& e : layout.extensions) {
    if (e.type != extension::kSupportedGroups && e.type != extension::kKeyShare) continue;
    std::erase_if(e.values, [&](uint16_t g) {
      return std::find(dropped.begin(), dropped.end(), g) != dropped.end();
    });
  }
  for (const auto& e : layout.extensions) {
    if (e.type != extension::kKeyShare) continue;
    for (uint16_t g : e.values) {
      if (g == kGrease || h.ShareFor(g) != nullptr) continue;
      auto share = NewKeyShare(g);
      if (!share) return share.error();
      h.shares_.push_back(std::move(*share));
    }
  }
  h.layout_ = std::move(layout);
  h.draws_ = std::move(draws);
  if (!IsIPLiteral(server_name)) h.server_name_ = std::move(server_name);
  if (alpn.empty() || h.layout_.alpn_fixed) {
    for (const auto& e : h.layout_.extensions)
      if (e.type == extension::kAlpn) alpn = e.protocols;
  }
  h.alpn_ = std::move(alpn);
  return h;
}

const KeyShare* ClientHello::ShareFor(uint16_t group) const {
  for (const auto& s : shares_)
    if (s->Group() == group) return s.get();
  return nullptr;
}

Error ClientHello::Retry(std::optional<uint16_t> group, Bytes cookie) {
  if (group) {
    auto share = NewKeyShare(*group);
    if (!share) return share.error();
    shares_.clear();
    shares_.push_back(std::move(*share));
  }
  cookie_ = std::move(cookie);
  retried_ = true;
  return {};
}

std::vector<uint16_t> ClientHello::OfferedSuites() const {
  return WithoutGrease(layout_.cipher_suites);
}

std::vector<uint16_t> ClientHello::OfferedGroups() const {
  for (const auto& e : layout_.extensions)
    if (e.type == extension::kSupportedGroups) return WithoutGrease(e.values);
  return {};
}

std::vector<uint16_t> ClientHello::OfferedVersions() const {
  for (const auto& e : layout_.extensions)
    if (e.type == extension::kSupportedVersions) return WithoutGrease(e.values);
  return {version::kTls12};
}

bool ClientHello::OffersVersion(uint16_t v) const {
  const auto all = OfferedVersions();
  return std::find(all.begin(), all.end(), v) != all.end();
}

void ClientHello::Extension(WireWriter& w, const ExtensionLayout& e, int grease_index,
                            const std::optional<PskOffer>& psk) const {
  // The extension's type and its body behind a 2-byte length, the body being one list behind a
  // `prefix`-byte length whose items `fill` writes.
  auto list_extension = [&](int prefix, auto&& fill) {
    w.U16(e.type);
    const size_t body = w.Open(2);
    const size_t list = w.Open(prefix);
    fill();
    w.Close(list);
    w.Close(body);
  };
  // A list of the extension's values as 16-bit words, GREASE replaced by `grease`.
  auto value_list = [&](int prefix, uint16_t grease) {
    list_extension(prefix, [&] {
      for (uint16_t v : e.values)
        w.U16(Replace(v, grease));
    });
  };
  switch (e.type) {
    case kGrease:
      w.U16(grease_index == 0 ? draws_.grease_extension1 : draws_.grease_extension2);
      w.PutVector(2, e.data);
      return;
    case extension::kServerName:
      if (server_name_.empty()) return;
      list_extension(2, [&] {
        w.U8(0);
        const size_t name = w.Open(2);
        w.Put(server_name_);
        w.Close(name);
      });
      return;
    case extension::kAlpn:
    case extension::kApplicationSettings:
    case extension::kApplicationSettingsOld: {
      const auto& protocols = e.type == extension::kAlpn ? alpn_ : e.protocols;
      if (protocols.empty()) return;
      list_extension(2, [&] {
        for (const auto& p : protocols) {
          const size_t m = w.Open(1);
          w.Put(p);
          w.Close(m);
        }
      });
      return;
    }
    case extension::kSupportedGroups:
    case extension::kSignatureAlgorithms:
    case extension::kSignatureAlgorithmsCert:
    case extension::kDelegatedCredentials:
      value_list(2, draws_.grease_group);
      return;
    case extension::kSupportedVersions:
    case extension::kCompressCertificate:
      value_list(1, draws_.grease_version);
      return;
    case extension::kKeyShare:
      list_extension(2, [&] {
        if (retried_) {
          for (const auto& s : shares_) {
            w.U16(s->Group());
            w.PutVector(2, s->Public());
          }
          return;
        }
        for (uint16_t g : e.values) {
          if (g == kGrease) {
            w.U16(draws_.grease_group);
            w.PutVector(2, Bytes{0});
            continue;
          }
          w.U16(g);
          w.PutVector(2, ShareFor(g)->Public());
        }
      });
      if (!cookie_.empty()) {
        w.U16(extension::kCookie);
        const size_t c = w.Open(2);
        w.PutVector(2, cookie_);
        w.Close(c);
      }
      return;
    case extension::kEncryptedClientHello:
      w.U16(e.type);
      w.PutVector(2, ech_ ? *ech_ : draws_.grease_ech);
      return;
    case extension::kEarlyData:
      if (retried_) return;
      break;
    case extension::kPreSharedKey: {
      if (!psk) return;
      w.U16(e.type);
      const size_t body = w.Open(2);
      const size_t ids = w.Open(2);
      w.PutVector(2, psk->identity);
      w.U32(psk->obfuscated_age);
      w.Close(ids);
      const size_t binders = w.Open(2);
      w.PutVector(1, Bytes(psk->binder_size, 0));
      w.Close(binders);
      w.Close(body);
      return;
    }
    default:
      break;
  }
  w.U16(e.type);
  w.PutVector(2, e.data);
}

Bytes ClientHello::Marshal(const std::optional<PskOffer>& psk) const {
  Bytes out;
  WireWriter w(out);
  w.U8(message::kClientHello);
  const size_t body = w.Open(3);
  w.U16(version::kTls12);
  w.Put(draws_.random);
  w.PutVector(1, draws_.session_id);
  const size_t suites = w.Open(2);
  for (uint16_t s : layout_.cipher_suites)
    w.U16(Replace(s, draws_.grease_cipher));
  w.Close(suites);
  w.PutVector(1, layout_.compression_methods);

  // Extensions are written once without padding to learn the length the padding rule needs
  // (BoringSSL's: a message of 256 to 511 bytes is padded to 512).
  const size_t fixed = out.size();
  auto write_extensions = [&](size_t padding, bool with_padding) {
    int grease_index = 0;
    for (size_t i : draws_.order) {
      const ExtensionLayout& e = layout_.extensions[i];
      if (e.type == extension::kPadding) {
        if (with_padding) {
          w.U16(e.type);
          w.PutVector(2, Bytes(padding, 0));
        }
        continue;
      }
      Extension(w, e, grease_index, psk);
      if (e.type == kGrease) ++grease_index;
    }
  };
  const size_t ext_mark = w.Open(2);
  write_extensions(0, false);
  // BoringSSL counts the whole message: header, fixed fields, extensions and their prefix.
  const size_t total = out.size();
  bool padded = false;
  size_t padding = 0;
  if (total > 0xff && total < 0x200) {
    padding = 0x200 - total;
    padding = padding >= 5 ? padding - 4 : 1;
    padded = true;
  }
  bool layout_pads = false;
  for (const auto& e : layout_.extensions)
    layout_pads = layout_pads || e.type == extension::kPadding;
  if (padded && layout_pads) {
    out.resize(fixed + 2);
    write_extensions(padding, true);
  }
  w.Close(ext_mark);
  w.Close(body);
  return out;
}

}  // namespace tarsel::component::tls::handshake
