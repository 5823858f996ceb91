// auth_sha1_v4: frames with CRC-32 and Adler-32 checks; the first carries the connection's
// identity and an HMAC-SHA1 keyed with the IV and the key. Datagrams pass unchanged.
#include <zlib.h>

#include <cstring>

#include "transport/ssr/protocol/auth_data.h"
#include "transport/ssr/protocol/frames.h"
#include "transport/ssr/protocol/protocols.h"
#include "transport/ssr/protocol/random_section.h"
#include "transport/ssr/tools/digest.h"
#include "transport/ssr/tools/random.h"

namespace tarsel::transport::ssr::protocol {

namespace {

const Error kSha1WrongCrc = Error::New("auth_sha1_v4 decode data wrong crc32");
const Error kSha1WrongLength = Error::New("auth_sha1_v4 decode data wrong length");
const Error kSha1WrongAdler = Error::New("auth_sha1_v4 decode data wrong adler32");

constexpr size_t kSha1MaxFrameData = 8100;

int Sha1RandomLength(size_t l) {
  if (l > 1200) return 0;
  if (l > 400) return tools::Intn(256);
  return tools::Intn(512);
}

void PutBE16(std::vector<uint8_t>& out, size_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void PutLE32At(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Crc32(std::span<const uint8_t> b, uint32_t crc = 0) {
  return static_cast<uint32_t>(crc32(crc, b.data(), static_cast<uInt>(b.size())));
}

class AuthSHA1V4 final : public FramedProtocol {
 public:
  AuthSHA1V4(Base base, AuthData auth, std::vector<uint8_t> iv)
      : FramedProtocol(kSha1MaxFrameData),
        base_(std::move(base)),
        auth_(auth),
        iv_(std::move(iv)) {}

  Error Decode(std::vector<uint8_t>& out, std::vector<uint8_t>& in) override {
    if (raw_) return raw_;
    size_t at = 0;
    Error err;
    while (in.size() - at > 4) {
      const uint8_t* f = in.data() + at;
      const uint32_t crc = Crc32(std::span(f, 2)) & 0xFFFF;
      if ((f[2] | (f[3] << 8)) != static_cast<int>(crc)) {
        in.clear();
        return kSha1WrongCrc;
      }
      const size_t n = (size_t{f[0]} << 8) | f[1];
      if (n < 7 || n > 8191) {
        err = kSha1WrongLength;
        break;
      }
      if (in.size() - at < n) break;
      const uint32_t adler = static_cast<uint32_t>(adler32(1, f, static_cast<uInt>(n - 4)));
      uint32_t tail = 0;
      for (int i = 3; i >= 0; --i)
        tail = (tail << 8) | f[n - 4 + static_cast<size_t>(i)];
      if (adler != tail) {
        err = kSha1WrongAdler;
        break;
      }
      const std::optional<size_t> offset = DataOffset(std::span(f, n), n, true);
      if (!offset) {
        err = kRandomSectionTooLong;
        break;
      }
      out.insert(out.end(), f + *offset, f + n - 4);
      at += n;
    }
    return EndDecode(err, at, in, raw_);
  }

  Result<std::span<uint8_t>> DecodePacket(std::span<uint8_t> b) override { return b; }
  Error EncodePacket(std::vector<uint8_t>& out, std::span<const uint8_t> b) override {
    out.insert(out.end(), b.begin(), b.end());
    return {};
  }

 private:
  void PackAuthData(std::vector<uint8_t>& out, std::span<const uint8_t> d) override {
    const int r = Sha1RandomLength(d.size() + 12);
    const size_t n = d.size() + static_cast<size_t>(r) + (r < 128 ? 29 : 31);
    const size_t start = out.size();
    PutBE16(out, n);
    std::vector<uint8_t> crc_input = {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    static constexpr char kSalt[] = "auth_sha1_v4";
    crc_input.insert(crc_input.end(), kSalt, kSalt + 12);
    crc_input.insert(crc_input.end(), base_.Key.begin(), base_.Key.end());
    out.resize(out.size() + 4);
    PutLE32At(out, start + 2, Crc32(crc_input));
    PutRandomSection(out, r, true);
    PutAuthData(out, auth_);
    out.insert(out.end(), d.begin(), d.end());
    std::vector<uint8_t> key = iv_;
    key.insert(key.end(), base_.Key.begin(), base_.Key.end());
    const auto mac = tools::HmacSHA1(key, std::span(out).subspan(start, n - 10));
    out.insert(out.end(), mac.begin(), mac.begin() + 10);
  }

  void PackData(std::vector<uint8_t>& out, std::span<const uint8_t> d) override {
    const int r = Sha1RandomLength(d.size());
    const size_t n = d.size() + static_cast<size_t>(r) + (r < 128 ? 9 : 11);
    const size_t start = out.size();
    PutBE16(out, n);
    const uint32_t crc = Crc32(std::span(out).subspan(start, 2));
    out.push_back(static_cast<uint8_t>(crc));
    out.push_back(static_cast<uint8_t>(crc >> 8));
    PutRandomSection(out, r, true);
    out.insert(out.end(), d.begin(), d.end());
    const auto adler =
        static_cast<uint32_t>(adler32(1, out.data() + start, static_cast<uInt>(n - 4)));
    out.resize(out.size() + 4);
    PutLE32At(out, start + n - 4, adler);
  }

  Base base_;
  AuthData auth_;
  std::vector<uint8_t> iv_;
};

class AuthSHA1V4Proxy final : public ProxyProtocol {
 public:
  explicit AuthSHA1V4Proxy(Base base) : base_(std::move(base)) {}
  std::unique_ptr<Protocol> ForStream(std::vector<uint8_t> iv) const override {
    return std::make_unique<AuthSHA1V4>(base_, auth_->Next(), std::move(iv));
  }
  std::unique_ptr<Protocol> ForPackets() const override {
    return std::make_unique<AuthSHA1V4>(base_, AuthData{}, std::vector<uint8_t>{});
  }
  bool FramesPackets() const override { return false; }

 private:
  Base base_;
  std::shared_ptr<SharedAuthData> auth_ = std::make_shared<SharedAuthData>();
};

}  // namespace

ProxyProtocolPtr NewAuthSHA1V4(const Base& base) {
  return std::make_shared<AuthSHA1V4Proxy>(base);
}

}  // namespace tarsel::transport::ssr::protocol
