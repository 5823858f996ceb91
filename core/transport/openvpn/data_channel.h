#pragma once
// The data channel of one negotiated key: IP packets to P_DATA_V1/V2 packets and back, in AEAD
// mode (AES-GCM, ChaCha20-Poly1305) or CBC mode with a separate HMAC, with the send packet-id
// counter and the 64-id receive replay window.
#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "common/crypto/aead.h"
#include "common/errors/result.h"
#include "transport/openvpn/hmac.h"

namespace tarsel::transport::openvpn {

struct KeyMaterial {
  std::vector<uint8_t> SendCipherKey;
  std::vector<uint8_t> SendHMACKey;
  std::vector<uint8_t> RecvCipherKey;
  std::vector<uint8_t> RecvHMACKey;
};

inline constexpr uint32_t kNoPeerID = 0xFFFFFF;
inline constexpr uint32_t kRekeyThreshold = 0xFF000000;

bool isDataChannelAEAD(std::string_view cipher);

// Shared error value: the send counter is used up and the key must be renegotiated.
const Error& ErrRekeyThreshold();

struct DataChannelTestPeer;

class DataChannel {
 public:
  // cipher and auth already normalised; only the low 3 bits of key_id count.
  static Result<std::unique_ptr<DataChannel>> New(const KeyMaterial* material,
                                                  std::string_view cipher, std::string_view auth,
                                                  uint32_t peer_id, uint8_t key_id);
  ~DataChannel();

  // One complete data packet, header included.
  Result<std::vector<uint8_t>> Encrypt(Bytes payload);
  // The payload of one received packet. CBC mode decrypts in place, so packet is changed.
  Result<std::vector<uint8_t>> Decrypt(std::span<uint8_t> packet);

  void MarkPeerActive();
  bool PeerActive();
  uint8_t KeyID() const { return key_id_; }
  Bytes Header() const { return header_; }

 private:
  friend struct DataChannelTestPeer;
  DataChannel() = default;
  Result<uint32_t> nextPacketID();
  Error acceptPacketID(uint32_t id);
  Result<std::vector<uint8_t>> encryptAEAD(uint32_t id, Bytes payload);
  Result<std::vector<uint8_t>> encryptCBC(uint32_t id, Bytes payload);
  Result<std::vector<uint8_t>> decryptAEAD(std::span<uint8_t> packet, size_t header_size);
  Result<std::vector<uint8_t>> decryptCBC(std::span<uint8_t> packet, size_t header_size);
  Error fillCBCIV(uint8_t* iv, size_t n);

  // AEAD mode. The cipher objects keep library state between calls, so each direction has
  // its own lock; senders still take packet ids without it.
  common::crypto::AeadPtr send_aead_, recv_aead_;
  std::mutex send_aead_mu_, recv_aead_mu_;
  uint8_t send_implicit_iv_[12]{}, recv_implicit_iv_[12]{};

  // CBC mode.
  const EVP_CIPHER* cbc_ = nullptr;
  std::vector<uint8_t> send_cipher_key_, recv_cipher_key_;
  Digest auth_;
  std::unique_ptr<HmacPool> send_mac_pool_, recv_mac_pool_;

  uint8_t key_id_ = 0;
  uint32_t peer_id_ = kNoPeerID;
  std::vector<uint8_t> header_;

  std::mutex mu_;
  uint32_t send_packet_id_ = 0;
  bool recv_evidence_ = false;
  uint32_t recv_highest_ = 0;
  uint64_t recv_window_ = 0;
  bool recv_seen_ = false;

  std::mutex rand_mu_;
  std::vector<uint8_t> rand_buf_;
  size_t rand_offset_ = 0;
};

// Header length of a data packet (1 for P_DATA_V1, 4 for P_DATA_V2) or the reason it is none.
Result<size_t> dataPacketHeaderSize(Bytes packet);
// PKCS#7 padding removal.
Result<size_t> pkcs7Unpad(Bytes data, size_t block_size);

}  // namespace tarsel::transport::openvpn
