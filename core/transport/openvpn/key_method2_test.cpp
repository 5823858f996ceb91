// Key method 2 records, the PRF against OpenSSL's TLS 1.0 PRF, key cutting and the two texts
// the client record carries.
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "transport/openvpn/key_method2.h"

namespace tarsel::transport::openvpn {
namespace {

// Takes the characters alone, with no closing zero, since labels and seeds are hashed without one.
std::vector<uint8_t> Bytes_(std::string_view s) {
  return {s.begin(), s.end()};
}

// OpenSSL's TLS1-PRF with the MD5-SHA1 digest is the TLS 1.0 PRF.
std::vector<uint8_t> OpenSSLTLS1PRF(Bytes secret, Bytes seed, size_t n) {
  // This KDF has no separate label parameter, so callers put the label at the front of the seed.
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("MD5-SHA1"), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, const_cast<uint8_t*>(secret.data()),
                                        secret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, const_cast<uint8_t*>(seed.data()),
                                        seed.size()),
      OSSL_PARAM_construct_end()};
  std::vector<uint8_t> out(n);
  EXPECT_EQ(EVP_KDF_derive(ctx, out.data(), n, params), 1);
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  return out;
}

TEST(OpenVPNKeyMethod2, PRFEqualsOpenSSLTLS1PRF) {
  struct Row {
    size_t secret_len, out_len;
  };
  // The odd lengths 47 and 1 make the two halves of the secret share a byte. Outputs of 100 and 20
  // bytes end inside an MD5 block but on the edge of a SHA-1 block, and 17 ends inside both.
  for (Row r : {Row{48, 48}, {48, 256}, {47, 100}, {1, 20}, {64, 17}}) {
    std::vector<uint8_t> secret(r.secret_len);
    for (size_t i = 0; i < secret.size(); ++i)
      secret[i] = static_cast<uint8_t>(i * 31 + 7);
    const std::vector<uint8_t> s1 = Bytes_("client random"), s2 = Bytes_("server random");
    std::vector<uint8_t> ours(r.out_len);
    // openvpnPRF gets the label and the seeds apart, while the reference gets them joined by hand,
    // so the joining order is tested as well.
    openvpnPRF(secret, "OpenVPN master secret", {s1, s2}, ours);
    std::vector<uint8_t> seed = Bytes_("OpenVPN master secret");
    seed.insert(seed.end(), s1.begin(), s1.end());
    seed.insert(seed.end(), s2.begin(), s2.end());
    EXPECT_EQ(ours, OpenSSLTLS1PRF(secret, seed, r.out_len)) << r.secret_len << "/" << r.out_len;
  }
}

// Each array counts up from its own start value, 0 to 4, so mixing up two of them changes the
// derived keys.
KeySource2 Sources() {
  KeySource2 s;
  for (size_t i = 0; i < 48; ++i)
    s.Client.PreMaster[i] = static_cast<uint8_t>(i);
  for (size_t i = 0; i < 32; ++i) {
    s.Client.Random1[i] = static_cast<uint8_t>(i + 1);
    s.Client.Random2[i] = static_cast<uint8_t>(i + 2);
    s.Server.Random1[i] = static_cast<uint8_t>(i + 3);
    s.Server.Random2[i] = static_cast<uint8_t>(i + 4);
  }
  return s;
}

TEST(OpenVPNKeyMethod2, KeyBlockIsCutPerDirection) {
  // The two IDs must differ, or the swapped derivation at the end would give equal keys.
  const SessionID local = {1, 1, 1, 1, 1, 1, 1, 1}, remote = {2, 2, 2, 2, 2, 2, 2, 2};
  const KeySource2 src = Sources();
  // Rebuild the block with OpenSSL's PRF and check the cut.
  std::vector<uint8_t> seed = Bytes_("OpenVPN master secret");
  seed.insert(seed.end(), src.Client.Random1.begin(), src.Client.Random1.end());
  seed.insert(seed.end(), src.Server.Random1.begin(), src.Server.Random1.end());
  // The master secret is rebuilt from the pre-master here too, so both PRF steps are checked, not
  // just the final cut.
  const std::vector<uint8_t> master = OpenSSLTLS1PRF(src.Client.PreMaster, seed, 48);
  seed = Bytes_("OpenVPN key expansion");
  for (Bytes part :
       {Bytes(src.Client.Random2), Bytes(src.Server.Random2), Bytes(local), Bytes(remote)})
    seed.insert(seed.end(), part.begin(), part.end());
  const std::vector<uint8_t> block = OpenSSLTLS1PRF(master, seed, 256);
  // The HMAC keys stay at the same offsets for every cipher key length; only the cipher keys grow
  // or shrink.
  for (size_t k : {16, 24, 32}) {
    auto m = DeriveClientKeyMaterial(k, src, local, remote);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->SendCipherKey, std::vector<uint8_t>(block.begin(), block.begin() + k));
    EXPECT_EQ(m->SendHMACKey, std::vector<uint8_t>(block.begin() + 64, block.begin() + 128));
    EXPECT_EQ(m->RecvCipherKey, std::vector<uint8_t>(block.begin() + 128, block.begin() + 128 + k));
    EXPECT_EQ(m->RecvHMACKey, std::vector<uint8_t>(block.begin() + 192, block.end()));
  }
  // Swapping the session IDs must change the keys, which shows that their order enters the seed.
  auto swapped = DeriveClientKeyMaterial(32, src, remote, local);
  EXPECT_NE(swapped->SendCipherKey, DeriveClientKeyMaterial(32, src, local, remote)->SendCipherKey);
  EXPECT_EQ(DeriveClientKeyMaterial(20, src, local, remote).error().text(),
            "unsupported data cipher key length 20");
}

TEST(OpenVPNKeyMethod2, ClientRecordLayout) {
  auto r = NewClientKeyMethod2Record("abc", "IV_VER=x\n", "", "");
  ASSERT_TRUE(r);
  auto wire = MarshalClient(&*r);
  ASSERT_TRUE(wire);
  // Two length bytes, the nine characters of "IV_VER=x\n" and the closing zero make 12.
  const size_t peer = 2 + 9 + 1;
  // 5 + 112 + 6 + 2 + 2 + 12 = 139 bytes; the empty username and password take two bytes each.
  ASSERT_EQ(wire->size(), 5 + 112 + (2 + 3 + 1) + 2 + 2 + peer);
  EXPECT_EQ(std::vector<uint8_t>(wire->begin(), wire->begin() + 5),
            (std::vector<uint8_t>{0, 0, 0, 0, 2}));
  EXPECT_TRUE(std::equal(r->Sources.Client.PreMaster.begin(), r->Sources.Client.PreMaster.end(),
                         wire->begin() + 5));
  // Offset 117 is 5 + 112, where the options length begins; it is 4 because "abc" is counted with
  // its closing zero.
  EXPECT_EQ((*wire)[117], 0x00);
  EXPECT_EQ((*wire)[118], 0x04);
  EXPECT_EQ(MarshalClient(nullptr).error().text(), "nil key method 2 record");

  std::vector<uint8_t> big;
  // 70000 characters are cut to 65534, and with the closing zero the length field becomes 65535,
  // or FF FF.
  appendOpenVPNString(big, std::string(70000, 'o'));
  ASSERT_EQ(big.size(), 2 + 65534 + 1u);
  EXPECT_EQ(big[0], 0xFF);
  EXPECT_EQ(big[1], 0xFF);
  EXPECT_EQ(big.back(), 0);
}

// The 64 random bytes count from 0 to 63, so Random1 starts with 0 and Random2 with 32. Passing
// fewer than four strings gives a record that ends early.
std::vector<uint8_t> ServerRecord(uint8_t method, std::initializer_list<std::string> strings) {
  std::vector<uint8_t> out = {0, 0, 0, 0, method};
  for (int i = 0; i < 64; ++i)
    out.push_back(static_cast<uint8_t>(i));
  for (const std::string& s : strings)
    appendOpenVPNString(out, s);
  return out;
}

TEST(OpenVPNKeyMethod2, ServerRecordParsing) {
  auto full = ServerRecord(2, {"V4,opts", "", "", "IV_X=1"});
  auto got = ParseServerKeyMethod2RecordConsumed(full);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->record.Options, "V4,opts");
  EXPECT_EQ(got->record.PeerInfo, "IV_X=1");
  EXPECT_EQ(got->consumed, full.size());
  EXPECT_EQ(got->record.Sources.Server.Random1[0], 0);
  EXPECT_EQ(got->record.Sources.Server.Random2[0], 32);
  EXPECT_TRUE(RecordComplete(full).complete);
  EXPECT_EQ(RecordComplete(full).length, full.size());

  // Cut off by a following PUSH_REPLY: empty trailing strings, consumed points at it.
  auto cut = ServerRecord(0x12, {"V4,opts"});
  // Method byte 0x12 is accepted as method 2 because its low four bits are 2.
  const size_t record_end = cut.size();
  const std::string push = "PUSH_REPLY,ping 10";
  cut.insert(cut.end(), push.begin(), push.end());
  got = ParseServerKeyMethod2RecordConsumed(cut);
  ASSERT_TRUE(got) << got.error().text();
  // Each of the three trailing reads sees "PU" as a length of 20565, fails, and finds the control
  // message at the same offset, so consumed does not move.
  EXPECT_EQ(got->consumed, record_end);
  EXPECT_EQ(got->record.Username, "");
  // The completeness test does not look for control messages, so here it disagrees with the parser
  // on purpose of being stricter.
  EXPECT_FALSE(RecordComplete(cut).complete);

  // With three strings present, the two length bytes of the peer info are absent, and even an
  // empty string needs them.
  auto no_peer_info_len = ServerRecord(2, {"o", "", ""});
  EXPECT_FALSE(RecordComplete(no_peer_info_len).complete);

  struct Row {
    std::vector<uint8_t> data;
    const char* error;
  };
  auto prefix = full;
  prefix[2] = 1;
  auto truncated_options = ServerRecord(2, {"options"});
  // The length field still says 8, but six bytes of text remain.
  truncated_options.resize(truncated_options.size() - 2);
  auto truncated_user = ServerRecord(2, {"o", "user"});
  // The length says 5 and four bytes remain. The rest is no known control message, so the
  // truncation error stands instead of an empty username.
  truncated_user.resize(truncated_user.size() - 1);
  // 68 bytes is one short of the fixed part. Each other row passes the checks that come before the
  // one it is meant to fail.
  const Row rows[] = {
      {std::vector<uint8_t>(full.begin(), full.begin() + 68), "key method 2 packet too short"},
      {prefix, "invalid key method 2 prefix"},
      {ServerRecord(3, {"o", "", "", ""}), "unsupported key method 3"},
      {truncated_options, "read options: openvpn string truncated"},
      {truncated_user, "openvpn string truncated"},
  };
  for (const Row& r : rows) {
    auto e = ParseServerKeyMethod2RecordConsumed(r.data);
    ASSERT_FALSE(e) << r.error;
    EXPECT_EQ(e.error().text(), r.error);
  }
  EXPECT_TRUE(
      Is(ParseServerKeyMethod2RecordConsumed(rows[0].data).error(), ErrKeyMethod2TooShort()));
  // This error was wrapped with "read options", and Is must still find the shared value inside it.
  EXPECT_TRUE(
      Is(ParseServerKeyMethod2RecordConsumed(truncated_options).error(), ErrStringTruncated()));
}

TEST(OpenVPNKeyMethod2, OptionsString) {
  struct Row {
    const char *proto, *cipher, *auth, *lzo, *want;
  };
  // The first two rows hold the entire string; the other three hold just the keysize part, which
  // is why the check below searches for a substring.
  const Row rows[] = {
      {"udp", "AES-256-GCM", "SHA1", "no",
       "V4,dev-type tun,link-mtu 1550,tun-mtu 1500,proto UDPv4,cipher AES-256-GCM,auth SHA1,"
       "keysize 256,key-method 2,tls-client"},
      {"tcp", "AES-192-GCM", "SHA256", "yes",
       "V4,dev-type tun,link-mtu 1544,tun-mtu 1500,proto TCPv4_CLIENT,comp-lzo,cipher "
       "AES-192-GCM,auth SHA256,keysize 128,key-method 2,tls-client"},
      {"udp", "CHACHA20-POLY1305", "SHA256", "", "keysize 256"},
      {"udp", "AES-256-CBC", "SHA256", "", "keysize 256"},
      {"udp", "AES-128-CBC", "SHA256", "", "keysize 128"},
  };
  for (const Row& r : rows) {
    const std::string got = InstallScriptOptionsString(r.proto, r.cipher, r.auth, r.lzo);
    EXPECT_NE(got.find(r.want), std::string::npos) << got;
  }
}

TEST(OpenVPNKeyMethod2, PeerInfo) {
  // The caller's entries come out in key order, IV_GUI_VER before IV_PLAT, whatever order they
  // were given in.
  EXPECT_EQ(
      InstallScriptPeerInfo("AES-128-GCM", {}, "no", {{"IV_PLAT", "win"}, {"IV_GUI_VER", "x"}}),
      "IV_VER=tarsel-openvpn\nIV_PROTO=22\nIV_CIPHERS=AES-128-GCM\nIV_GUI_VER=x\nIV_PLAT=win\n");
  // An IV_VER that is present but empty still replaces the default. The caller's IV_PROTO is
  // dropped, and so is IV_LZO, because compression writes its own line.
  EXPECT_EQ(InstallScriptPeerInfo("AES-128-GCM", {"aes-256-gcm", "chacha20-poly1305"}, "yes",
                                  {{"IV_VER", ""}, {"IV_LZO", "9"}, {"IV_PROTO", "1"}}),
            "IV_VER=\nIV_PROTO=22\nIV_LZO=1\nIV_CIPHERS=AES-256-GCM:CHACHA20-POLY1305\n");
  // With compression off no IV_LZO line is written by the function, so the caller's entry passes
  // through.
  EXPECT_EQ(InstallScriptPeerInfo("AES-128-GCM", {}, "no", {{"IV_LZO", "9"}}),
            "IV_VER=tarsel-openvpn\nIV_PROTO=22\nIV_CIPHERS=AES-128-GCM\nIV_LZO=9\n");
}

TEST(OpenVPNKeyMethod2, FollowingControlMessages) {
  struct Row {
    std::string rest;
    bool follows;
  };
  // The second row needs the explicit length 13, two zeros and eleven letters, because a plain C
  // string would end at the first zero.
  const Row rows[] = {{"PUSH_REPLY,x", true},
                      {std::string("\0\0AUTH_FAILED", 13), true},
                      {"INFO_PRE,x", true},
                      {"HALT", true},
                      {"", false},
                      {std::string(3, '\0'), false},
                      {"push_reply", false},
                      {"PUSH", false}};
  for (const Row& r : rows)
    EXPECT_EQ(looksLikeFollowingTLSControl(Bytes_(r.rest)), r.follows) << r.rest;
}

}  // namespace
}  // namespace tarsel::transport::openvpn
