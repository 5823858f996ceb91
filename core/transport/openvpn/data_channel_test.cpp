// Data packets in AEAD and CBC mode: headers, layouts, tamper detection, replay window and the
// rekey threshold.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <map>

#include "transport/openvpn/data_channel.h"
#include "transport/openvpn/key_material_for_test.h"
#include "transport/openvpn/wire.h"

namespace tarsel::transport::openvpn {

// Test access to the send counter.
struct DataChannelTestPeer {
  // Writes without taking mu_, so use it only while no other thread touches the channel.
  static void SetSendPacketID(DataChannel& c, uint32_t v) { c.send_packet_id_ = v; }
};

namespace {

// Two ends of one connection; what one encrypts, the other can decrypt.
struct Pair {
  std::unique_ptr<DataChannel> client, server;
};

// The server gets the mirrored material, so its receive keys are the client's send keys. The check
// is an EXPECT because gtest's ASSERT macros work only in functions returning void.
Pair MakePair(const char* cipher, const char* auth, size_t key_len, uint32_t peer_id = kNoPeerID) {
  KeyMaterial m = Material(key_len);
  KeyMaterial mirror = Mirror(m);
  auto c = DataChannel::New(&m, cipher, auth, peer_id, 0);
  auto s = DataChannel::New(&mirror, cipher, auth, peer_id, 0);
  EXPECT_TRUE(c && s);
  return {std::move(*c), std::move(*s)};
}

TEST(OpenVPNDataChannel, Headers) {
  KeyMaterial m = Material(32);
  struct Row {
    uint32_t peer;
    uint8_t key;
    std::vector<uint8_t> header;
  };
  // The first byte is the opcode shifted left by three, plus the key id: 0x30 + 3 without a peer
  // id, 0x48 + 3 with one. Key id 9 is masked to 1, giving 0x31. The last row has three different
  // peer id bytes, so a wrong byte order would show.
  const Row rows[] = {{kNoPeerID, 3, {0x33}},
                      {5, 3, {0x4B, 0, 0, 5}},
                      {kNoPeerID, 9, {0x31}},
                      {0x123456, 0, {0x48, 0x12, 0x34, 0x56}}};
  for (const Row& r : rows) {
    auto c = DataChannel::New(&m, "AES-256-GCM", "", r.peer, r.key);
    ASSERT_TRUE(c);
    EXPECT_EQ(std::vector<uint8_t>((*c)->Header().begin(), (*c)->Header().end()), r.header);
  }
}

TEST(OpenVPNDataChannel, RoundTripEveryCipher) {
  struct Row {
    const char* cipher;
    const char* auth;
    size_t key;
    size_t overhead;  // beyond header and payload for a 100-byte payload
  };
  // AEAD adds a 4-byte id and a 16-byte tag. CBC adds the HMAC, the 16-byte IV, the 4-byte id and
  // 8 bytes of padding, as 104 bytes need 8 more to fill the seventh block.
  const Row rows[] = {
      {"AES-128-GCM", "", 16, 20},
      {"AES-192-GCM", "", 24, 20},
      {"AES-256-GCM", "", 32, 20},
      {"CHACHA20-POLY1305", "", 32, 20},
      {"AES-128-CBC", "SHA1", 16, 20 + 16 + 4 + 8},
      {"AES-192-CBC", "SHA256", 24, 32 + 16 + 4 + 8},
      {"AES-256-CBC", "SHA512", 32, 64 + 16 + 4 + 8},
      {"AES-CBC", "MD5", 16, 16 + 16 + 4 + 8},
  };
  const std::vector<uint8_t> payload = Fill(100, 9);
  for (const Row& r : rows) {
    // Covers both header forms, one byte without a peer id and four with it.
    for (uint32_t peer : {kNoPeerID, 7u}) {
      Pair p = MakePair(r.cipher, r.auth, r.key, peer);
      auto packet = p.client->Encrypt(payload);
      ASSERT_TRUE(packet) << r.cipher << ": " << packet.error().text();
      const size_t h = peer == kNoPeerID ? 1 : 4;
      EXPECT_EQ(packet->size(), h + r.overhead + payload.size()) << r.cipher;
      // The size check has to come before this call, and the packet cannot be reused afterwards,
      // since CBC mode decrypts in place.
      auto back = p.server->Decrypt(*packet);
      ASSERT_TRUE(back) << r.cipher << ": " << back.error().text();
      EXPECT_EQ(*back, payload) << r.cipher;
    }
  }
}

TEST(OpenVPNDataChannel, AeadLayoutNonceAndAdditionalData) {
  // Rebuild the packet from OpenSSL's AES-256-GCM: nonce = packet id || 8 HMAC-key bytes,
  // AD = header || packet id, tag in front of the ciphertext.
  KeyMaterial m = Material(32);
  auto c = DataChannel::New(&m, "AES-256-GCM", "", 5, 2);
  const std::vector<uint8_t> payload = Fill(33, 5);
  auto packet = (*c)->Encrypt(payload);
  ASSERT_TRUE(packet);
  // Key id 2 makes the first byte 0x4A, and the first packet of a new channel carries id 1.
  const std::vector<uint8_t> ad = {0x4A, 0, 0, 5, 0, 0, 0, 1};
  uint8_t nonce[12] = {0, 0, 0, 1};
  std::copy_n(m.SendHMACKey.begin(), 8, nonce + 4);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  std::vector<uint8_t> ct(payload.size());
  uint8_t tag[16];
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, m.SendCipherKey.data(), nonce);
  // A null output pointer tells OpenSSL that these bytes are additional data: authenticated but
  // not encrypted.
  EVP_EncryptUpdate(ctx, nullptr, &len, ad.data(), static_cast<int>(ad.size()));
  EVP_EncryptUpdate(ctx, ct.data(), &len, payload.data(), static_cast<int>(payload.size()));
  // GCM emits no further bytes here, but the tag can be fetched only after this call.
  EVP_EncryptFinal_ex(ctx, nullptr, &len);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
  EVP_CIPHER_CTX_free(ctx);
  std::vector<uint8_t> want = ad;
  want.insert(want.end(), tag, tag + 16);
  want.insert(want.end(), ct.begin(), ct.end());
  EXPECT_EQ(*packet, want);
}

// Flips one bit per attempt against the same server, so one wrongly accepted packet would also
// spoil the final delivery by taking its id.
TEST(OpenVPNDataChannel, TamperingFailsAndLeavesTheWindowAlone) {
  for (const char* cipher : {"AES-256-GCM", "AES-256-CBC"}) {
    Pair p = MakePair(cipher, "SHA256", 32, 5);
    auto packet = p.client->Encrypt(Fill(100, 1));
    for (size_t byte = 0; byte < packet->size(); ++byte) {
      // The CBC HMAC leaves the header out; the client picks the channel by its key id alone.
      if (std::string_view(cipher) == "AES-256-CBC" && byte >= 1 && byte < 4) continue;
      // A fresh copy for each attempt keeps the flips from adding up and the original intact.
      std::vector<uint8_t> bad = *packet;
      // In byte 0 the flip turns 0x48 into 0x58, opcode 11, which dataPacketHeaderSize refuses.
      // That is why byte 0 needs no exemption in CBC mode although the HMAC leaves it out.
      bad[byte] ^= 0x10;
      // Flipping the opcode bits can turn it into something that is no data packet at all.
      EXPECT_FALSE(p.server->Decrypt(bad)) << cipher << " byte " << byte;
    }
    // The untouched packet is still fresh: no failed attempt marked its id.
    std::vector<uint8_t> good = *packet;
    EXPECT_TRUE(p.server->Decrypt(good)) << cipher;
  }
}

TEST(OpenVPNDataChannel, CbcPadding) {
  struct Row {
    size_t payload;
    size_t padding;
  };
  // The 4-byte id counts towards the block. 12 bytes fill it exactly and so cost a whole extra
  // block of padding, 13 run one byte over and need 15, 11 need a single byte, and an empty
  // payload still needs 12.
  for (Row r : {Row{12, 16}, {13, 15}, {11, 1}, {0, 12}}) {
    Pair p = MakePair("AES-128-CBC", "SHA1", 16);
    auto packet = p.client->Encrypt(Fill(r.payload, 1));
    // One header byte, 20 bytes of SHA1 HMAC, the IV and the packet id come before payload and
    // padding.
    EXPECT_EQ(packet->size(), 1 + 20 + 16 + 4 + r.payload + r.padding) << r.payload;
    auto back = p.server->Decrypt(*packet);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->size(), r.payload);
  }
}

TEST(OpenVPNDataChannel, ReplayWindow) {
  Pair p = MakePair("AES-128-GCM", "", 16);
  // The loop variable matches the real packet id because a new channel counts from 1 and nothing
  // else is sent before it.
  std::map<uint32_t, std::vector<uint8_t>> sent;
  for (uint32_t id = 1; id <= 100; ++id)
    sent[id] = *p.client->Encrypt(Fill(10, uint8_t(id)));
  // Decrypt takes a mutable span, so a copy is delivered and a later replay is byte for byte the
  // same packet.
  auto deliver = [&](uint32_t id) {
    std::vector<uint8_t> copy = sent[id];
    return p.server->Decrypt(copy);
  };
  EXPECT_TRUE(deliver(10));
  EXPECT_TRUE(deliver(12));
  // Arrives late but inside the window, and its bit is still clear; the second delivery then finds
  // it set.
  EXPECT_TRUE(deliver(11));
  EXPECT_EQ(deliver(11).error().text(), "openvpn replayed data packet id 11");
  // A jump of 88 exceeds the window, so everything remembered about 10 to 12 is dropped.
  EXPECT_TRUE(deliver(100));
  EXPECT_EQ(deliver(100).error().text(), "openvpn replayed data packet id 100");
  EXPECT_TRUE(deliver(37));  // 63 below the highest
  EXPECT_EQ(deliver(37).error().text(), "openvpn replayed data packet id 37");
  // This id was never delivered. It is refused because the window has no bit for it, and the
  // message is the same as for a true replay.
  EXPECT_EQ(deliver(36).error().text(), "openvpn replayed data packet id 36");  // 64 below
}

TEST(OpenVPNDataChannel, RekeyThreshold) {
  Pair p = MakePair("AES-256-GCM", "", 32);
  auto first = p.client->Encrypt(Fill(4, 1));
  // The id sits right behind the one-byte header of a channel without a peer id.
  EXPECT_EQ(ReadU32(first->data() + 1), 1u);
  // One below the threshold, so the next packet takes the threshold value itself, the last id
  // allowed.
  DataChannelTestPeer::SetSendPacketID(*p.client, kRekeyThreshold - 1);
  auto last = p.client->Encrypt(Fill(4, 1));
  ASSERT_TRUE(last);
  EXPECT_EQ(ReadU32(last->data() + 1), kRekeyThreshold);
  // The second round shows that a refused call does not move the counter past the limit.
  for (int i = 0; i < 2; ++i) {
    auto over = p.client->Encrypt(Fill(4, 1));
    ASSERT_FALSE(over);
    EXPECT_TRUE(Is(over.error(), ErrRekeyThreshold()));
  }
}

TEST(OpenVPNDataChannel, CreationAndDecryptErrors) {
  KeyMaterial m = Material(32);
  EXPECT_EQ(DataChannel::New(nullptr, "AES-256-GCM", "", 0, 0).error().text(),
            "nil openvpn key material");
  // The cipher name is judged before auth, so this error appears even though SHA1 is acceptable.
  EXPECT_EQ(DataChannel::New(&m, "BF-CBC", "SHA1", 0, 0).error().text(),
            "create send cipher: unsupported openvpn cipher \"BF-CBC\"");
  // Names must arrive normalised: the form used elsewhere here is SHA256, and the dashed spelling
  // is refused.
  EXPECT_EQ(DataChannel::New(&m, "AES-256-CBC", "SHA-256", 0, 0).error().text(),
            "unsupported openvpn auth \"SHA-256\"");
  KeyMaterial short_chacha = Material(16);
  EXPECT_EQ(DataChannel::New(&short_chacha, "CHACHA20-POLY1305", "", 0, 0).error().text(),
            "create send cipher: chacha20poly1305: bad key length");
  KeyMaterial short_iv = m;
  // One byte short of the eight taken for the implicit IV, on the receive side only, so a check of
  // just the send key would miss it.
  short_iv.RecvHMACKey.resize(7);
  EXPECT_EQ(DataChannel::New(&short_iv, "AES-256-GCM", "", 0, 0).error().text(),
            "openvpn implicit IV keys are too short");
  KeyMaterial short_hmac = m;
  // SHA256 needs 32 bytes, and this time it is the send key that is one short.
  short_hmac.SendHMACKey.resize(31);
  EXPECT_EQ(DataChannel::New(&short_hmac, "AES-256-CBC", "SHA256", 0, 0).error().text(),
            "openvpn HMAC keys are too short");

  Pair gcm = MakePair("AES-256-GCM", "", 32);
  Pair cbc = MakePair("AES-256-CBC", "SHA1", 32);
  struct Row {
    DataChannel* channel;
    std::vector<uint8_t> packet;
    const char* error;
  };
  // Header, id and tag add up to exactly 21 bytes, leaving no ciphertext byte.
  std::vector<uint8_t> v1_21(21, 0);
  v1_21[0] = 0x30;
  // One byte less than the 32 needed for an IV and a single ciphertext block.
  std::vector<uint8_t> cbc_short(1 + 20 + 31, 0);
  cbc_short[0] = 0x30;
  const Row rows[] = {
      {gcm.server.get(), {}, "empty openvpn data packet"},
      {gcm.server.get(), {0x48, 0, 0}, "openvpn P_DATA_V2 packet missing peer id"},
      {gcm.server.get(), {0x20, 0, 0, 0}, "not an openvpn data packet: P_CONTROL_V1"},
      {gcm.server.get(), v1_21, "openvpn data packet too short"},
      {cbc.server.get(), cbc_short, "openvpn CBC data packet too short"},
  };
  for (const Row& r : rows) {
    // The rows are const, while Decrypt needs bytes it may write to.
    std::vector<uint8_t> copy = r.packet;
    auto got = r.channel->Decrypt(copy);
    ASSERT_FALSE(got) << r.error;
    EXPECT_EQ(got.error().text(), r.error);
  }
}

TEST(OpenVPNDataChannel, CbcPaddingRemoval) {
  struct Row {
    std::vector<uint8_t> data;
    const char* error;  // null: accepted
    size_t length;
  };
  std::vector<uint8_t> sixteen(16, 16);
  // The last byte claims three padding bytes, but position 14 holds 2, so the fill check must look
  // beyond the final byte.
  std::vector<uint8_t> bad_fill(16, 3);
  bad_fill[14] = 2;
  std::vector<uint8_t> zero(16, 0);
  // The claimed length exceeds both the block and the data. It must be refused before the fill
  // loop, where the unsigned start index would wrap round.
  std::vector<uint8_t> seventeen(16, 17);
  // Just the final byte is padding; the nines before it are data and are not inspected.
  std::vector<uint8_t> one(16, 9);
  one[15] = 1;
  const Row rows[] = {
      {{}, "invalid openvpn CBC padding length", 0},
      {std::vector<uint8_t>(15, 1), "invalid openvpn CBC padding length", 0},
      {sixteen, nullptr, 0},
      {one, nullptr, 15},
      {bad_fill, "invalid openvpn CBC padding", 0},
      {zero, "invalid openvpn CBC padding", 0},
      {seventeen, "invalid openvpn CBC padding", 0},
  };
  for (const Row& r : rows) {
    auto got = pkcs7Unpad(r.data, 16);
    if (r.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), r.error);
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, r.length);
    }
  }
}

// The flag starts out false and changes only through MarkPeerActive; no packet is exchanged here.
TEST(OpenVPNDataChannel, PeerActive) {
  Pair p = MakePair("AES-256-GCM", "", 32);
  EXPECT_FALSE(p.client->PeerActive());
  p.client->MarkPeerActive();
  EXPECT_TRUE(p.client->PeerActive());
}

}  // namespace
}  // namespace tarsel::transport::openvpn
