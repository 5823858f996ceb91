#pragma once
// Builds protected QUIC client Initial packets for the sniffer tests and fuzz seeds, with the
// keys of RFC 9001 section 5.2 (and RFC 9369 for version 2).
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <vector>

#include "component/sniffer/quic_sniffer.h"

namespace tarsel::component::sniffer::testing {

// A CRYPTO frame carrying `data` at `offset` (two-byte varints, enough for test sizes).
inline std::vector<uint8_t> CryptoFrame(uint64_t offset, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> f{0x06, uint8_t(0x40 | (offset >> 8)), uint8_t(offset),
                         uint8_t(0x40 | (data.size() >> 8)), uint8_t(data.size())};
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

// A client Initial packet of `version` to `dcid` with packet number `pn` (4 bytes), its
// payload padded to `padded_to` bytes.
inline std::vector<uint8_t> InitialPacket(uint32_t version, const std::vector<uint8_t>& dcid,
                                          uint32_t pn, std::vector<uint8_t> payload,
                                          size_t padded_to = 0) {
  const quicStructure* s = lookupQUICStructure(version);
  const quicLabels labels = expandLabels(dcid, *s);
  if (payload.size() < padded_to) payload.resize(padded_to, 0);
  const size_t length = 4 + payload.size() + 16;
  std::vector<uint8_t> h{uint8_t(0xc0 | (s->typeInitial << 4) | 0x03), uint8_t(version >> 24),
                         uint8_t(version >> 16), uint8_t(version >> 8), uint8_t(version)};
  h.push_back(uint8_t(dcid.size()));
  h.insert(h.end(), dcid.begin(), dcid.end());
  h.push_back(0);  // no source connection id
  h.push_back(0);  // no token
  h.push_back(uint8_t(0x40 | (length >> 8)));
  h.push_back(uint8_t(length));
  const size_t pn_offset = h.size();
  h.insert(h.end(), {uint8_t(pn >> 24), uint8_t(pn >> 16), uint8_t(pn >> 8), uint8_t(pn)});

  std::array<uint8_t, 12> nonce{};
  std::copy(labels.iv.begin(), labels.iv.end(), nonce.begin());
  for (int i = 0; i < 8; ++i)
    nonce[4 + i] ^= uint8_t(uint64_t{pn} >> (56 - 8 * i));
  std::vector<uint8_t> sealed(payload.size() + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, labels.key.data(), nonce.data());
  EVP_EncryptUpdate(ctx, nullptr, &n, h.data(), int(h.size()));
  EVP_EncryptUpdate(ctx, sealed.data(), &n, payload.data(), int(payload.size()));
  EVP_EncryptFinal_ex(ctx, sealed.data() + n, &n);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, sealed.data() + payload.size());
  EVP_CIPHER_CTX_free(ctx);

  std::vector<uint8_t> packet = h;
  packet.insert(packet.end(), sealed.begin(), sealed.end());
  std::array<uint8_t, 16> mask{};
  ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, labels.hp.data(), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, mask.data(), &n, packet.data() + pn_offset + 4, 16);
  EVP_CIPHER_CTX_free(ctx);
  packet[0] ^= mask[0] & 0x0f;
  for (int i = 0; i < 4; ++i)
    packet[pn_offset + i] ^= mask[1 + i];
  return packet;
}

}  // namespace tarsel::component::sniffer::testing
