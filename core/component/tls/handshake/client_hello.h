#pragma once
// Building the ClientHello from a layout: the connection's random values (client random,
// session id, GREASE values, extension order) are drawn once, so a second ClientHello after a
// HelloRetryRequest differs from the first only where the protocol says it must.
#include <optional>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "component/tls/handshake/hello_layout.h"
#include "component/tls/handshake/key_share.h"

namespace tarsel::component::tls::handshake {

// A session ticket offered for resumption: the last extension, whose binder the handshake
// fills in once the rest of the message is known.
struct PskOffer {
  Bytes identity;
  uint32_t obfuscated_age = 0;
  size_t binder_size = 32;
};

// The connection's random draws, kept apart so that tests can fix them.
struct HelloRandom {
  Bytes random;      // 32 bytes
  Bytes session_id;  // 32 bytes or empty
  uint16_t grease_cipher = kGrease;
  uint16_t grease_group = kGrease;
  uint16_t grease_extension1 = kGrease;
  uint16_t grease_extension2 = kGrease;
  uint16_t grease_version = kGrease;
  // Positions of the shuffled extensions (indices into the layout's extension list).
  std::vector<size_t> order;
  // The GREASE encrypted_client_hello extension's body.
  Bytes grease_ech;
};

// Fresh draws for `layout` from the secure random source.
HelloRandom DrawHelloRandom(const HelloLayout& layout);

class ClientHello {
 public:
  // Makes the key shares the layout asks for (groups the client cannot make are left out of
  // key_share and supported_groups alike).
  static Result<ClientHello> Make(HelloLayout layout, HelloRandom draws, std::string server_name,
                                  std::vector<std::string> alpn);

  // The handshake message (with its 4-byte header). With a PSK offer the binder bytes at the
  // end are zero until the caller writes them.
  Bytes Marshal(const std::optional<PskOffer>& psk = std::nullopt) const;

  // Turns this into the second ClientHello after a HelloRetryRequest: one share for `group`
  // (when not empty), the server's cookie, no early data.
  Error Retry(std::optional<uint16_t> group, Bytes cookie);

  const std::vector<KeySharePtr>& Shares() const { return shares_; }
  const KeyShare* ShareFor(uint16_t group) const;
  const HelloRandom& Draws() const { return draws_; }
  // Replaces the legacy session id (REALITY writes its token there before the hello is sent).
  void SetSessionId(Bytes id) { draws_.session_id = std::move(id); }
  // Replaces the 32-byte random (JLS seals its proof there before the hello is sent).
  void SetRandom(Bytes random) { draws_.random = std::move(random); }
  // The body of the encrypted_client_hello extension instead of a GREASE one.
  void SetEch(Bytes body) { ech_ = std::move(body); }
  const HelloLayout& Layout() const { return layout_; }
  // Suites, groups and versions as offered (GREASE left out).
  std::vector<uint16_t> OfferedSuites() const;
  std::vector<uint16_t> OfferedGroups() const;
  std::vector<uint16_t> OfferedVersions() const;
  bool OffersVersion(uint16_t v) const;
  const std::vector<std::string>& Alpn() const { return alpn_; }

 private:
  ClientHello() = default;
  void Extension(WireWriter& w, const ExtensionLayout& e, int grease_index,
                 const std::optional<PskOffer>& psk) const;
  uint16_t Replace(uint16_t value, uint16_t grease) const {
    return value == kGrease ? grease : value;
  }

  HelloLayout layout_;
  HelloRandom draws_;
  std::string server_name_;
  std::vector<std::string> alpn_;
  std::vector<KeySharePtr> shares_;
  Bytes cookie_;
  std::optional<Bytes> ech_;
  bool retried_ = false;
};

}  // namespace tarsel::component::tls::handshake
