// auth_chain_a and auth_chain_b: every frame's data is RC4-encrypted under a per-connection
// key, its length hidden by the previous frame's digest, and placed among random bytes whose
// amount both ends draw alike from generators seeded with that digest.
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "transport/shadowsocks/core/kdf.h"
#include "transport/shadowsocks/crypto/keystream.h"
#include "transport/ssr/protocol/auth_data.h"
#include "transport/ssr/protocol/frames.h"
#include "transport/ssr/protocol/protocols.h"
#include "transport/ssr/tools/digest.h"
#include "transport/ssr/tools/random.h"
#include "transport/ssr/tools/xorshift128plus.h"

namespace tarsel::transport::ssr::protocol {

namespace {

using shadowsocks::crypto::KeyStreamPtr;
using tools::XorShift128Plus;
using Digest = std::array<uint8_t, 16>;

const Error kChainWrongLength = Error::New("auth_chain decode data wrong length");
const Error kChainWrongChecksum = Error::New("auth_chain decode data wrong checksum");
const Error kChainNoFirstPacket = Error::New("auth_chain data before the first packet");

constexpr size_t kChainMaxFrameData = 2800;

// Both variants' shared, per-proxy part.
struct ChainProxyData {
  Base base;
  std::string salt;
  bool variant_b = false;
  UserData user;
  std::shared_ptr<SharedAuthData> auth = std::make_shared<SharedAuthData>();
};

KeyStreamPtr Rc4For(const std::vector<uint8_t>& user_key, std::span<const uint8_t> digest) {
  const std::vector<uint8_t> key = shadowsocks::core::Kdf(Base64(user_key) + Base64(digest), 16);
  Result<KeyStreamPtr> rc4 = shadowsocks::crypto::NewRc4(key);
  return rc4 ? std::move(*rc4) : nullptr;
}

uint16_t LE16Of14(const Digest& h) {
  return static_cast<uint16_t>(h[14] | (h[15] << 8));
}

int ChainARandomLength(size_t l, XorShift128Plus& g) {
  const uint64_t x = g.Next();
  if (l > 1300) return static_cast<int>(x % 31);
  if (l > 900) return static_cast<int>(x % 127);
  if (l > 400) return static_cast<int>(x % 521);
  return static_cast<int>(x % 1021);
}

class AuthChain final : public FramedProtocol {
 public:
  AuthChain(std::shared_ptr<const ChainProxyData> proxy, AuthData auth, std::vector<uint8_t> iv)
      : FramedProtocol(kChainMaxFrameData),
        proxy_(std::move(proxy)),
        auth_(auth),
        iv_(std::move(iv)) {
    if (proxy_->variant_b) InitDataSize();
  }

  Error Decode(std::vector<uint8_t>& out, std::vector<uint8_t>& in) override {
    if (raw_) return raw_;
    // The keys come with the first packet; a server that speaks first is not answered.
    if (!decrypter_) {
      in.clear();
      return kChainNoFirstPacket;
    }
    size_t at = 0;
    Error err;
    while (in.size() - at > 4) {
      uint8_t* f = in.data() + at;
      const size_t len = (f[0] | (size_t{f[1]} << 8)) ^ LE16Of14(last_server_hash_);
      const size_t r = static_cast<size_t>(RandomLength(len, last_server_hash_, random_server_));
      if (len + r >= 4096) {
        err = kChainWrongLength;
        break;
      }
      if (in.size() - at < len + r + 4) break;
      const Digest mac = tools::HmacMD5(FrameKey(recv_id_), std::span(f, len + r + 2));
      if (CRYPTO_memcmp(mac.data(), f + len + r + 2, 2) != 0) {
        err = kChainWrongChecksum;
        break;
      }
      // The server's first frame starts with two bytes that are not data; a frame too short
      // for them is refused.
      if (recv_id_ == 1 && len < 2) {
        err = kShortFirstFrame;
        break;
      }
      last_server_hash_ = mac;
      size_t p = 0;
      if (len > 0 && r > 0) p = static_cast<size_t>((random_server_.Next() % 8589934609ULL) % r);
      uint8_t* data = f + 2 + p;
      decrypter_->XorKeyStream(data, std::span<const uint8_t>(data, len));
      const size_t skip = recv_id_ == 1 ? 2 : 0;
      out.insert(out.end(), data + skip, data + len);
      ++recv_id_;
      at += len + r + 4;
    }
    return EndDecode(err, at, in, raw_);
  }

  Error EncodePacket(std::vector<uint8_t>& out, std::span<const uint8_t> b) override {
    const UserData& user = proxy_->user;
    uint8_t t[3];
    tools::RandomBytes(t);
    const Digest m = tools::HmacMD5(proxy_->base.Key, t);
    random_client_.InitFromBin(m);
    const size_t r = static_cast<size_t>(random_client_.Next() % 127);
    const size_t start = out.size();
    out.insert(out.end(), b.begin(), b.end());
    KeyStreamPtr rc4 = Rc4For(user.key, m);
    if (!rc4) return Error::New("auth_chain: RC4 not available");
    rc4->XorKeyStream(out.data() + start, std::span<const uint8_t>(out.data() + start, b.size()));
    out.resize(out.size() + r);
    tools::RandomBytes(std::span(out).last(r));
    out.insert(out.end(), t, t + 3);
    for (size_t i = 0; i < 4; ++i)
      out.push_back(user.id[i] ^ m[i]);
    const Digest check = tools::HmacMD5(user.key, std::span(out).subspan(start));
    out.push_back(check[0]);
    return {};
  }

  Result<std::span<uint8_t>> DecodePacket(std::span<uint8_t> b) override {
    if (b.size() < 9) return kChainWrongLength;
    const size_t n = b.size();
    const Digest check = tools::HmacMD5(proxy_->user.key, b.first(n - 1));
    if (check[0] != b[n - 1]) return kChainWrongChecksum;
    const Digest m = tools::HmacMD5(proxy_->base.Key, b.subspan(n - 8, 7));
    random_server_.InitFromBin(m);
    const size_t r = static_cast<size_t>(random_server_.Next() % 127);
    // A random part longer than the datagram leaves no room for data: refused.
    if (n < r + 8) return kShortDatagram;
    const size_t len = n - r - 8;
    KeyStreamPtr rc4 = Rc4For(proxy_->user.key, m);
    if (!rc4) return Error::New("auth_chain: RC4 not available");
    rc4->XorKeyStream(b.data(), std::span<const uint8_t>(b.data(), len));
    return b.first(len);
  }

 private:
  std::vector<uint8_t> FrameKey(uint32_t id) const {
    std::vector<uint8_t> key = proxy_->user.key;
    for (int i = 0; i < 4; ++i)
      key.push_back(static_cast<uint8_t>(id >> (8 * i)));
    return key;
  }

  void InitDataSize() {
    XorShift128Plus& g = random_server_;
    g.InitFromBin(proxy_->base.Key);
    const uint64_t k1 = g.Next() % 8 + 4;
    for (uint64_t i = 0; i < k1; ++i)
      sizes_.push_back(static_cast<int>(g.Next() % 2340 % 2040 % 1440));
    std::sort(sizes_.begin(), sizes_.end());
    const uint64_t k2 = g.Next() % 16 + 8;
    for (uint64_t i = 0; i < k2; ++i)
      sizes2_.push_back(static_cast<int>(g.Next() % 2340 % 2040 % 1440));
    std::sort(sizes2_.begin(), sizes2_.end());
  }

  int RandomLength(size_t l, const Digest& h, XorShift128Plus& g) const {
    if (!proxy_->variant_b) {
      if (l > 1440) return 0;
      g.InitFromBinAndLength(h, static_cast<int>(l));
      return ChainARandomLength(l, g);
    }
    if (l >= 1440) return 0;
    g.InitFromBinAndLength(h, static_cast<int>(l));
    const int target = static_cast<int>(l) + proxy_->base.Overhead;
    const auto pos1 = static_cast<size_t>(std::lower_bound(sizes_.begin(), sizes_.end(), target) -
                                          sizes_.begin());
    const size_t i = pos1 + static_cast<size_t>(g.Next() % sizes_.size());
    if (i < sizes_.size()) return sizes_[i] - target;
    const auto pos2 = static_cast<size_t>(std::lower_bound(sizes2_.begin(), sizes2_.end(), target) -
                                          sizes2_.begin());
    const size_t j = pos2 + static_cast<size_t>(g.Next() % sizes2_.size());
    if (j < sizes2_.size()) return sizes2_[j] - target;
    if (j < pos2 + sizes2_.size() - 1) return 0;
    return ChainARandomLength(l, g);
  }

  void PackAuthData(std::vector<uint8_t>& out, std::span<const uint8_t> d) override {
    const UserData& user = proxy_->user;
    const size_t start = out.size();
    out.resize(out.size() + 4);
    tools::RandomBytes(std::span(out).subspan(start, 4));
    std::vector<uint8_t> k1 = iv_;
    k1.insert(k1.end(), proxy_->base.Key.begin(), proxy_->base.Key.end());
    last_client_hash_ = tools::HmacMD5(k1, std::span(out).subspan(start, 4));
    encrypter_ = Rc4For(user.key, last_client_hash_);
    decrypter_ = Rc4For(user.key, last_client_hash_);
    out.insert(out.end(), last_client_hash_.begin(), last_client_hash_.begin() + 8);
    for (size_t i = 0; i < 4; ++i)
      out.push_back(user.id[i] ^ last_client_hash_[8 + i]);
    PutEncryptedData(out, auth_, user.key, proxy_->salt,
                     static_cast<uint16_t>(proxy_->base.Overhead), 0);
    last_server_hash_ = tools::HmacMD5(user.key, std::span(out).subspan(start + 12, 20));
    out.insert(out.end(), last_server_hash_.begin(), last_server_hash_.begin() + 4);
    PackData(out, d);
  }

  void PackData(std::vector<uint8_t>& out, std::span<const uint8_t> d) override {
    const size_t r = static_cast<size_t>(RandomLength(d.size(), last_client_hash_, random_client_));
    size_t p = 0;
    if (!d.empty() && r > 0) p = static_cast<size_t>((random_client_.Next() % 8589934609ULL) % r);
    const size_t start = out.size();
    const uint16_t len = static_cast<uint16_t>(d.size()) ^ LE16Of14(last_client_hash_);
    out.push_back(static_cast<uint8_t>(len));
    out.push_back(static_cast<uint8_t>(len >> 8));
    out.resize(out.size() + p);
    tools::RandomBytes(std::span(out).last(p));
    const size_t data_at = out.size();
    out.insert(out.end(), d.begin(), d.end());
    encrypter_->XorKeyStream(out.data() + data_at,
                             std::span<const uint8_t>(out.data() + data_at, d.size()));
    out.resize(out.size() + r - p);
    tools::RandomBytes(std::span(out).last(r - p));
    last_client_hash_ = tools::HmacMD5(FrameKey(pack_id_), std::span(out).subspan(start));
    out.insert(out.end(), last_client_hash_.begin(), last_client_hash_.begin() + 2);
    ++pack_id_;
  }

  std::shared_ptr<const ChainProxyData> proxy_;
  AuthData auth_;
  std::vector<uint8_t> iv_;
  Digest last_client_hash_{};
  Digest last_server_hash_{};
  KeyStreamPtr encrypter_;
  KeyStreamPtr decrypter_;
  XorShift128Plus random_client_;
  XorShift128Plus random_server_;
  uint32_t pack_id_ = 1;
  uint32_t recv_id_ = 1;
  std::vector<int> sizes_;
  std::vector<int> sizes2_;
};

class AuthChainProxy final : public ProxyProtocol {
 public:
  explicit AuthChainProxy(std::shared_ptr<const ChainProxyData> data) : data_(std::move(data)) {}
  std::unique_ptr<Protocol> ForStream(std::vector<uint8_t> iv) const override {
    return std::make_unique<AuthChain>(data_, data_->auth->Next(), std::move(iv));
  }
  std::unique_ptr<Protocol> ForPackets() const override {
    return std::make_unique<AuthChain>(data_, AuthData{}, std::vector<uint8_t>{});
  }

 private:
  std::shared_ptr<const ChainProxyData> data_;
};

ProxyProtocolPtr NewChain(const Base& base, std::string salt, bool variant_b) {
  auto data = std::make_shared<ChainProxyData>();
  data->base = base;
  data->salt = salt;
  data->variant_b = variant_b;
  data->user = InitUserData(base, salt, UserKeyForm::kRaw);
  return std::make_shared<AuthChainProxy>(std::move(data));
}

}  // namespace

ProxyProtocolPtr NewAuthChainA(const Base& base) {
  return NewChain(base, "auth_chain_a", false);
}
ProxyProtocolPtr NewAuthChainB(const Base& base) {
  return NewChain(base, "auth_chain_b", true);
}

}  // namespace tarsel::transport::ssr::protocol
