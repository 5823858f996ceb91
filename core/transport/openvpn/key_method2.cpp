/*
 * Builds the client's key method 2 record, reads the server's, and turns the randoms of both into
 * data-channel keys. The parser fills just the Server half of Sources in a fresh record, so the
 * caller has to bring both halves together in one KeySource2 before deriving keys. RecordComplete
 * walks the same layout as the parser without copying, but is stricter about the trailing strings.
 * Derivation runs openvpnPRF twice, first for a master secret and then for the key block.
 */
#include "transport/openvpn/key_method2.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

#include "common/strfmt/sprintf.h"
#include "transport/openvpn/hmac.h"
#include "transport/openvpn/normalize.h"

namespace tarsel::transport::openvpn {

namespace {

// 4 + 1 + 32 + 32 = 69, so the options string has its length bytes at offsets 69 and 70.
constexpr size_t kServerFixed = 69;  // prefix, key method, two randoms
// The length field also counts the closing zero: 65534 + 1 = 65535 is the most that 16 bits hold.
constexpr size_t kMaxString = 65534;

struct StringRead {
  std::string text;
  size_t next = 0;
};

// The length is big-endian and counts the closing zero. With 00 04 "abc" 00 at offset 69, the text
// is "abc" and next is 75. A text without the closing zero is kept whole.
Result<StringRead> readOpenVPNString(Bytes data, size_t off) {
  if (data.size() < off + 2) return ErrStringTruncated();
  const size_t len = (size_t{data[off]} << 8) | data[off + 1];
  off += 2;
  if (len == 0) return StringRead{"", off};
  // off is at most data.size() after the first check, so the subtraction cannot wrap.
  if (data.size() - off < len) return ErrStringTruncated();
  size_t n = len;
  if (data[off + n - 1] == 0) --n;
  return StringRead{std::string(reinterpret_cast<const char*>(data.data() + off), n), off + len};
}

// A trailing string cut off by the next control message is taken as empty, leaving that
// message in the buffer for its own reader.
Result<StringRead> readKM2TrailingString(Bytes data, size_t off) {
  auto r = readOpenVPNString(data, off);
  if (r) return r;
  // Reached when the normal read fails. The "PU" of a PUSH_REPLY reads as length 0x5055 = 20565,
  // more than a short message holds, so the text is tested as a control message and off stays at
  // its start.
  if (off <= data.size() && looksLikeFollowingTLSControl(data.subspan(off)))
    return StringRead{"", off};
  return r.error();
}

// end moves past the string even when its bytes are not all there, so its value counts only after
// a true result.
bool km2StrComplete(Bytes data, size_t& end) {
  if (data.size() < end + 2) return false;
  const size_t m = (size_t{data[end]} << 8) | data[end + 1];
  end += 2 + m;
  return m == 0 || data.size() >= end;
}

// The P_hash expansion of TLS: a starts as HMAC(seed), and each output block is HMAC(a + seed).
// The last block is cut to fit: 20 bytes with MD5 take 16 and then 4.
void pHash(const EVP_MD* md, Bytes secret, Bytes seed, std::span<uint8_t> out) {
  const Digest d{md, static_cast<size_t>(EVP_MD_get_size(md))};
  uint8_t a[EVP_MAX_MD_SIZE], block[EVP_MAX_MD_SIZE];
  HmacSum(d, secret, {seed}, a);
  size_t done = 0;
  while (done < out.size()) {
    HmacSum(d, secret, {Bytes(a, d.size), seed}, block);
    const size_t n = std::min(d.size, out.size() - done);
    std::memcpy(out.data() + done, block, n);
    done += n;
    // Input and output may share a because HmacSum reads all its parts before it writes the tag.
    HmacSum(d, secret, {Bytes(a, d.size)}, a);
  }
}

}  // namespace

KeyMethod2Record::~KeyMethod2Record() {
  // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is about to
  // be released.
  OPENSSL_cleanse(&Sources, sizeof Sources);
  OPENSSL_cleanse(Password.data(), Password.size());
}

const Error& ErrKeyMethod2TooShort() {
  static const Error e = Error::New("key method 2 packet too short");
  return e;
}

const Error& ErrStringTruncated() {
  static const Error e = Error::New("openvpn string truncated");
  return e;
}

void appendOpenVPNString(std::vector<uint8_t>& out, std::string_view s) {
  if (s.empty()) {
    // An empty string is a bare zero length, without a closing zero byte.
    out.insert(out.end(), {0, 0});
    return;
  }
  // Longer text is cut silently, so the length below cannot overflow its two bytes.
  s = s.substr(0, kMaxString);
  const size_t len = s.size() + 1;
  out.push_back(static_cast<uint8_t>(len >> 8));
  out.push_back(static_cast<uint8_t>(len));
  out.insert(out.end(), s.begin(), s.end());
  out.push_back(0);
}

// Leading zero bytes are skipped, and a rest that is empty or all zeros is no message. The match
// is a case-sensitive prefix: "INFO_PRE,x" counts, "PUSH" alone does not.
bool looksLikeFollowingTLSControl(Bytes rest) {
  size_t i = 0;
  while (i < rest.size() && rest[i] == 0)
    ++i;
  const std::string_view text(reinterpret_cast<const char*>(rest.data() + i), rest.size() - i);
  if (text.empty()) return false;
  static constexpr std::string_view kStarts[] = {
      "PUSH_REPLY", "AUTH_FAILED", "PUSH_REQUEST", "AUTH_PENDING", "INFO_PRE",
      "INFO",       "RESTART",     "HALT",         "EXIT",         "CR_RESPONSE"};
  for (std::string_view s : kStarts)
    if (text.substr(0, s.size()) == s) return true;
  return false;
}

Result<KeyMethod2Record> NewClientKeyMethod2Record(std::string options, std::string peer_info,
                                                   std::string username, std::string password) {
  KeyMethod2Record r;
  KeySource& c = r.Sources.Client;
  for (std::span<uint8_t> part : {std::span<uint8_t>(c.PreMaster), std::span<uint8_t>(c.Random1),
                                  std::span<uint8_t>(c.Random2)})
    if (RAND_bytes(part.data(), static_cast<int>(part.size())) != 1)
      return Error::New("openvpn: system random source failed");
  r.Options = std::move(options);
  r.PeerInfo = std::move(peer_info);
  r.Username = std::move(username);
  r.Password = std::move(password);
  return r;
}

Result<std::vector<uint8_t>> MarshalClient(const KeyMethod2Record* r) {
  if (r == nullptr) return Error::New("nil key method 2 record");
  // Four zero bytes and the method come first, then 48 + 32 + 32 = 112 random bytes, so the
  // options length starts at offset 117. The string order below is the wire order and must stay:
  // options, username, password, peer info.
  std::vector<uint8_t> out = {0, 0, 0, 0, 2};
  const KeySource& c = r->Sources.Client;
  out.insert(out.end(), c.PreMaster.begin(), c.PreMaster.end());
  out.insert(out.end(), c.Random1.begin(), c.Random1.end());
  out.insert(out.end(), c.Random2.begin(), c.Random2.end());
  appendOpenVPNString(out, r->Options);
  appendOpenVPNString(out, r->Username);
  appendOpenVPNString(out, r->Password);
  appendOpenVPNString(out, r->PeerInfo);
  return out;
}

// An incomplete record and a malformed one both give {false, 0}; the parser's errors tell them
// apart. Strings cut off by a following PUSH_REPLY are taken as empty by the parser, but here they
// count as missing.
RecordCompleteness RecordComplete(Bytes d) {
  if (d.size() < kServerFixed || d[0] || d[1] || d[2] || d[3] || (d[4] & 0x0F) != 2) return {};
  if (d.size() < kServerFixed + 2) return {};
  const size_t l = (size_t{d[69]} << 8) | d[70];
  size_t end = kServerFixed + 2 + l;
  if (l != 0 && d.size() < end) return {};
  for (int i = 0; i < 3; ++i)
    if (!km2StrComplete(d, end)) return {};
  return {true, end};
}

Result<ParsedServerRecord> ParseServerKeyMethod2RecordConsumed(Bytes d) {
  if (d.size() < kServerFixed) return ErrKeyMethod2TooShort();
  if (d[0] || d[1] || d[2] || d[3]) return Error::New("invalid key method 2 prefix");
  // The test looks at the low four bits, while the message prints the whole byte: 0x13 is reported
  // as 19.
  if ((d[4] & 0x0F) != 2) return Errorf("unsupported key method %d", d[4]);
  ParsedServerRecord out;
  KeySource& s = out.record.Sources.Server;
  // The server's record carries no pre-master secret, so Random1 follows the method byte directly.
  std::memcpy(s.Random1.data(), d.data() + 5, 32);
  std::memcpy(s.Random2.data(), d.data() + 37, 32);
  auto options = readOpenVPNString(d, kServerFixed);
  // Options must be whole, with no allowance for a following control message. The wrapped error
  // still matches ErrStringTruncated through Is.
  if (!options) return Errorf("read options: %w", options.error());
  out.record.Options = std::move(options->text);
  size_t off = options->next;
  std::string* trailing[] = {&out.record.Username, &out.record.Password, &out.record.PeerInfo};
  for (std::string* field : trailing) {
    auto r = readKM2TrailingString(d, off);
    if (!r) return r.error();
    *field = std::move(r->text);
    off = r->next;
  }
  // Bytes from here on belong to the next message and stay with the caller.
  out.consumed = off;
  return out;
}

void openvpnPRF(Bytes secret, std::string_view label, std::initializer_list<Bytes> seeds,
                std::span<uint8_t> out) {
  std::vector<uint8_t> seed(label.begin(), label.end());
  for (Bytes s : seeds)
    seed.insert(seed.end(), s.begin(), s.end());
  // For an odd length the halves share the middle byte: 47 gives 24, so they cover bytes 0 to 23
  // and 23 to 46.
  const size_t half = (secret.size() + 1) / 2;
  std::vector<uint8_t> md5(out.size()), sha1(out.size());
  pHash(EVP_md5(), secret.subspan(0, half), seed, md5);
  pHash(EVP_sha1(), secret.subspan(secret.size() - half), seed, sha1);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = md5[i] ^ sha1[i];
  OPENSSL_cleanse(md5.data(), md5.size());
  OPENSSL_cleanse(sha1.data(), sha1.size());
}

Result<KeyMaterial> DeriveClientKeyMaterial(size_t k, const KeySource2& src, const SessionID& local,
                                            const SessionID& remote) {
  if (k != 16 && k != 24 && k != 32) return Errorf("unsupported data cipher key length %d", k);
  uint8_t master[48];
  // The master secret uses both Random1 values, the key block both Random2 values and the session
  // IDs. The client's value precedes the server's each time; another order gives keys the server
  // does not have.
  openvpnPRF(src.Client.PreMaster, "OpenVPN master secret",
             {src.Client.Random1, src.Server.Random1}, master);
  uint8_t block[256];
  openvpnPRF(Bytes(master, 48), "OpenVPN key expansion",
             {src.Client.Random2, src.Server.Random2, local, remote}, block);
  KeyMaterial m;
  // The block is four 64-byte slots: send cipher, send HMAC, receive cipher, receive HMAC. A
  // cipher key takes the first k bytes of its slot, so with k = 16 bytes 16 to 63 go unused.
  m.SendCipherKey.assign(block, block + k);
  m.SendHMACKey.assign(block + 64, block + 128);
  m.RecvCipherKey.assign(block + 128, block + 128 + k);
  m.RecvHMACKey.assign(block + 192, block + 256);
  OPENSSL_cleanse(master, sizeof master);
  OPENSSL_cleanse(block, sizeof block);
  return m;
}

std::string InstallScriptOptionsString(std::string_view proto, std::string_view cipher,
                                       std::string_view auth, std::string_view comp_lzo) {
  const bool lzo = comp_lzo == "yes";
  const bool bits256 =
      cipher == "AES-256-GCM" || cipher == "AES-256-CBC" || cipher == "CHACHA20-POLY1305";
  return Sprintf(
      "V4,dev-type tun,link-mtu %s,tun-mtu 1500,proto %s,%scipher %s,auth %s,keysize %s,"
      "key-method 2,tls-client",
      lzo ? "1544" : "1550", proto == "tcp" ? "TCPv4_CLIENT" : "UDPv4", lzo ? "comp-lzo," : "",
      cipher, auth, bits256 ? "256" : "128");
}

std::string InstallScriptPeerInfo(std::string_view cipher,
                                  const std::vector<std::string>& data_ciphers,
                                  std::string_view comp_lzo,
                                  const std::map<std::string, std::string>& peer_info) {
  const bool lzo = comp_lzo == "yes";
  const auto ver = peer_info.find("IV_VER");
  std::string ciphers;
  for (const std::string& c : data_ciphers) {
    if (!ciphers.empty()) ciphers += ':';
    ciphers += normalizeCipher(c);
  }
  // Without a list the single cipher is offered as given; names from the list pass through
  // normalizeCipher.
  if (data_ciphers.empty()) ciphers = std::string(cipher);
  std::string out = Sprintf("IV_VER=%s\nIV_PROTO=%d\n%sIV_CIPHERS=%s\n",
                            ver != peer_info.end() ? ver->second : std::string("tarsel-openvpn"),
                            22, lzo ? "IV_LZO=1\n" : "", ciphers);
  // std::map iterates in ascending byte order of the keys.
  for (const auto& [key, value] : peer_info) {
    // These lines are already written above, and a second one would contradict them. IV_LZO is
    // held back only when this function wrote its own.
    if (key == "IV_VER" || key == "IV_PROTO" || key == "IV_CIPHERS" || (lzo && key == "IV_LZO"))
      continue;
    out += Sprintf("%s=%s\n", key, value);
  }
  return out;
}

}  // namespace tarsel::transport::openvpn
