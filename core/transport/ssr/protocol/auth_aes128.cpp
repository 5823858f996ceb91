// auth_aes128_md5 and auth_aes128_sha1: frames whose checks are keyed with the user key and a
// frame counter; the first frame carries the user id and an AES-encrypted identity block.
#include <openssl/crypto.h>

#include <cstring>

#include "transport/ssr/protocol/auth_data.h"
#include "transport/ssr/protocol/frames.h"
#include "transport/ssr/protocol/protocols.h"
#include "transport/ssr/protocol/random_section.h"
#include "transport/ssr/tools/digest.h"
#include "transport/ssr/tools/random.h"

namespace tarsel::transport::ssr::protocol {

namespace {

const Error kAesWrongMac = Error::New("auth_aes128 decode data wrong mac");
const Error kAesWrongLength = Error::New("auth_aes128 decode data wrong length");
const Error kAesWrongChecksum = Error::New("auth_aes128 decode data wrong checksum");

constexpr size_t kAesMaxFrameData = 8100;

struct Aes128Variant {
  std::string salt;
  bool sha1 = false;

  // The keyed digest, of which callers take a prefix.
  std::vector<uint8_t> Hmac(std::span<const uint8_t> key, std::span<const uint8_t> data) const {
    if (sha1) {
      const auto d = tools::HmacSHA1(key, data);
      return {d.begin(), d.end()};
    }
    const auto d = tools::HmacMD5(key, data);
    return {d.begin(), d.end()};
  }
};

std::vector<uint8_t> FrameKey(const std::vector<uint8_t>& user_key, uint32_t id) {
  std::vector<uint8_t> key = user_key;
  for (int i = 0; i < 4; ++i)
    key.push_back(static_cast<uint8_t>(id >> (8 * i)));
  return key;
}

int DataFrameRandomLength(size_t l, size_t full, int overhead) {
  if (full >= static_cast<size_t>(32768 - overhead)) return 0;
  if (l == 1451) return 0;
  if (l > 1451) return l < 2911 ? tools::Intn(static_cast<int>(2911 - l)) : tools::Intn(32);
  return tools::Intn(static_cast<int>(1451 - l));
}

class AuthAES128 final : public Protocol {
 public:
  AuthAES128(Base base, std::shared_ptr<const Aes128Variant> variant,
             std::shared_ptr<const UserData> user, AuthData auth, std::vector<uint8_t> iv)
      : base_(std::move(base)),
        variant_(*variant),
        user_(*user),
        variant_owner_(std::move(variant)),
        user_owner_(std::move(user)),
        auth_(auth),
        iv_(std::move(iv)) {}

  Error Encode(std::vector<uint8_t>& out, std::span<const uint8_t> b) override {
    const size_t full = b.size();
    EncodeInFrames(
        b, kAesMaxFrameData, sent_header_,
        [&](std::span<const uint8_t> d) {
          if (!d.empty()) PackAuthData(out, d);
        },
        [&](std::span<const uint8_t> d) { PackData(out, d, full); });
    return {};
  }

  Error Decode(std::vector<uint8_t>& out, std::vector<uint8_t>& in) override {
    if (raw_) return raw_;
    size_t at = 0;
    Error err;
    while (in.size() - at > 4) {
      const uint8_t* f = in.data() + at;
      const std::vector<uint8_t> key = FrameKey(user_.key, recv_id_);
      const auto head = variant_.Hmac(key, std::span(f, 2));
      if (CRYPTO_memcmp(head.data(), f + 2, 2) != 0) {
        in.clear();
        return kAesWrongMac;
      }
      const size_t n = f[0] | (size_t{f[1]} << 8);
      if (n < 7 || n > 8191) {
        err = kAesWrongLength;
        break;
      }
      if (in.size() - at < n) break;
      const auto tail = variant_.Hmac(key, std::span(f, n - 4));
      if (CRYPTO_memcmp(tail.data(), f + n - 4, 4) != 0) {
        err = kAesWrongChecksum;
        break;
      }
      const std::optional<size_t> offset = DataOffset(std::span(f, n), n, false);
      if (!offset) {
        err = kRandomSectionTooLong;
        break;
      }
      ++recv_id_;
      out.insert(out.end(), f + *offset, f + n - 4);
      at += n;
    }
    return EndDecode(err, at, in, raw_);
  }

  Error EncodePacket(std::vector<uint8_t>& out, std::span<const uint8_t> b) override {
    const size_t start = out.size();
    out.insert(out.end(), b.begin(), b.end());
    out.insert(out.end(), user_.id.begin(), user_.id.end());
    const auto mac = variant_.Hmac(user_.key, std::span(out).subspan(start));
    out.insert(out.end(), mac.begin(), mac.begin() + 4);
    return {};
  }

  Result<std::span<uint8_t>> DecodePacket(std::span<uint8_t> b) override {
    if (b.size() < 4) return kAesWrongLength;
    const auto mac = variant_.Hmac(base_.Key, b.first(b.size() - 4));
    if (CRYPTO_memcmp(mac.data(), b.data() + b.size() - 4, 4) != 0) return kAesWrongChecksum;
    return b.first(b.size() - 4);
  }

 private:
  void PackAuthData(std::vector<uint8_t>& out, std::span<const uint8_t> d) {
    const int r = d.size() > 400 ? tools::Intn(512) : tools::Intn(1024);
    const size_t n = d.size() + static_cast<size_t>(r) + 35;
    const size_t start = out.size();
    std::vector<uint8_t> k1 = iv_;
    k1.insert(k1.end(), base_.Key.begin(), base_.Key.end());
    out.push_back(static_cast<uint8_t>(tools::Intn(256)));
    const auto head_mac = variant_.Hmac(k1, std::span(out).subspan(start, 1));
    out.insert(out.end(), head_mac.begin(), head_mac.begin() + 6);
    out.insert(out.end(), user_.id.begin(), user_.id.end());
    PutEncryptedData(out, auth_, user_.key, variant_.salt, static_cast<uint16_t>(n),
                     static_cast<uint16_t>(r));
    const auto auth_mac = variant_.Hmac(k1, std::span(out).subspan(start + 7, 20));
    out.insert(out.end(), auth_mac.begin(), auth_mac.begin() + 4);
    out.resize(out.size() + static_cast<size_t>(r));
    tools::RandomBytes(std::span(out).last(static_cast<size_t>(r)));
    out.insert(out.end(), d.begin(), d.end());
    const auto mac = variant_.Hmac(user_.key, std::span(out).subspan(start, n - 4));
    out.insert(out.end(), mac.begin(), mac.begin() + 4);
  }

  void PackData(std::vector<uint8_t>& out, std::span<const uint8_t> d, size_t full) {
    const int r = DataFrameRandomLength(d.size(), full, base_.Overhead);
    const size_t n = d.size() + static_cast<size_t>(r) + (r < 128 ? 9 : 11);
    const size_t start = out.size();
    const std::vector<uint8_t> key = FrameKey(user_.key, pack_id_);
    out.push_back(static_cast<uint8_t>(n));
    out.push_back(static_cast<uint8_t>(n >> 8));
    const auto head = variant_.Hmac(key, std::span(out).subspan(start, 2));
    out.insert(out.end(), head.begin(), head.begin() + 2);
    PutRandomSection(out, r, false);
    out.insert(out.end(), d.begin(), d.end());
    const auto mac = variant_.Hmac(key, std::span(out).subspan(start, n - 4));
    out.insert(out.end(), mac.begin(), mac.begin() + 4);
    ++pack_id_;
  }

  Base base_;
  const Aes128Variant& variant_;
  const UserData& user_;
  std::shared_ptr<const Aes128Variant> variant_owner_;
  std::shared_ptr<const UserData> user_owner_;
  AuthData auth_;
  std::vector<uint8_t> iv_;
  bool sent_header_ = false;
  Error raw_;
  uint32_t pack_id_ = 1;
  uint32_t recv_id_ = 1;
};

class AuthAES128Proxy final : public ProxyProtocol {
 public:
  AuthAES128Proxy(Base base, Aes128Variant variant)
      : base_(std::move(base)),
        variant_(std::make_shared<const Aes128Variant>(std::move(variant))),
        user_(std::make_shared<const UserData>(InitUserData(
            base_, variant_->salt, variant_->sha1 ? UserKeyForm::kSHA1 : UserKeyForm::kMD5))) {}

  std::unique_ptr<Protocol> ForStream(std::vector<uint8_t> iv) const override {
    return std::make_unique<AuthAES128>(base_, variant_, user_, auth_->Next(), std::move(iv));
  }
  std::unique_ptr<Protocol> ForPackets() const override {
    return std::make_unique<AuthAES128>(base_, variant_, user_, AuthData{}, std::vector<uint8_t>{});
  }

 private:
  Base base_;
  std::shared_ptr<const Aes128Variant> variant_;
  std::shared_ptr<const UserData> user_;
  std::shared_ptr<SharedAuthData> auth_ = std::make_shared<SharedAuthData>();
};

}  // namespace

ProxyProtocolPtr NewAuthAES128MD5(const Base& base) {
  return std::make_shared<AuthAES128Proxy>(base, Aes128Variant{"auth_aes128_md5", false});
}

ProxyProtocolPtr NewAuthAES128SHA1(const Base& base) {
  return std::make_shared<AuthAES128Proxy>(base, Aes128Variant{"auth_aes128_sha1", true});
}

}  // namespace tarsel::transport::ssr::protocol
