#include "support/ssr_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace nerovik::testing {

namespace {

using Bytes = std::vector<uint8_t>;

struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct Ended : std::runtime_error {
  Ended() : std::runtime_error("end of stream") {}
};

Bytes Cat(std::initializer_list<std::span<const uint8_t>> parts) {
  Bytes out;
  for (auto p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::span<const uint8_t> Text(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

Bytes Hmac(const EVP_MD* md, std::span<const uint8_t> key, std::span<const uint8_t> data) {
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  static const uint8_t kNone = 0;
  HMAC(md, key.empty() ? &kNone : key.data(), static_cast<int>(key.size()),
       data.empty() ? &kNone : data.data(), data.size(), out, &len);
  return Bytes(out, out + len);
}

Bytes Digest(const EVP_MD* md, std::span<const uint8_t> data) {
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
  return Bytes(out, out + len);
}

// The password-to-key chain of MD5 blocks.
Bytes PasswordKey(std::string_view password, size_t n) {
  Bytes key;
  Bytes prev;
  while (key.size() < n) {
    prev = Digest(EVP_md5(), Cat({prev, Text(password)}));
    key.insert(key.end(), prev.begin(), prev.end());
  }
  key.resize(n);
  return key;
}

std::string Base64Of(std::span<const uint8_t> b) {
  std::string out(4 * ((b.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), b.data(),
                                static_cast<int>(b.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

Bytes Random(size_t n) {
  Bytes b(n);
  if (n > 0) RAND_bytes(b.data(), static_cast<int>(n));
  return b;
}

uint32_t LE(std::span<const uint8_t> b) {
  uint32_t v = 0;
  for (size_t i = b.size(); i-- > 0;)
    v = (v << 8) | b[i];
  return v;
}

void PushLE(Bytes& out, uint32_t v, int n) {
  for (int i = 0; i < n; ++i)
    out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// An XOR keystream of OpenSSL (RC4, AES-CFB, AES-CTR).
class Keystream {
 public:
  Keystream(const EVP_CIPHER* cipher, std::span<const uint8_t> key, std::span<const uint8_t> iv,
            bool encrypt)
      : ctx_(EVP_CIPHER_CTX_new()) {
    EVP_CipherInit_ex(ctx_, cipher, nullptr, nullptr, nullptr, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_key_length(ctx_, static_cast<int>(key.size()));
    EVP_CipherInit_ex(ctx_, nullptr, nullptr, key.data(), iv.empty() ? nullptr : iv.data(),
                      encrypt ? 1 : 0);
  }
  ~Keystream() { EVP_CIPHER_CTX_free(ctx_); }
  Keystream(const Keystream&) = delete;
  Keystream& operator=(const Keystream&) = delete;
  void Apply(uint8_t* p, size_t n) {
    int len = 0;
    if (n > 0) EVP_CipherUpdate(ctx_, p, &len, p, static_cast<int>(n));
  }

 private:
  EVP_CIPHER_CTX* ctx_;
};

// RC4 lives in OpenSSL's legacy provider, loaded into a library context of its own.
const EVP_CIPHER* Rc4() {
  static const EVP_CIPHER* rc4 = [] {
    OSSL_LIB_CTX* lib = OSSL_LIB_CTX_new();
    if (lib == nullptr || OSSL_PROVIDER_load(lib, "legacy") == nullptr) return (EVP_CIPHER*)nullptr;
    return EVP_CIPHER_fetch(lib, "RC4", nullptr);
  }();
  return rc4;
}

// ---- byte streams ----

class Stream {
 public:
  virtual ~Stream() = default;
  // Some bytes; throws Ended at the end.
  virtual Bytes ReadSome() = 0;
  virtual void Write(std::span<const uint8_t> b) = 0;

  Bytes ReadExact(size_t n) {
    while (held_.size() < n) {
      Bytes more = ReadSome();
      held_.insert(held_.end(), more.begin(), more.end());
    }
    Bytes out(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(n));
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
  }
  // What ReadExact holds, else ReadSome.
  Bytes ReadAny() {
    if (held_.empty()) return ReadSome();
    Bytes out = std::move(held_);
    held_.clear();
    return out;
  }

 private:
  Bytes held_;
};

class SocketStream final : public Stream {
 public:
  explicit SocketStream(int fd) : fd_(fd) {}
  Bytes ReadSome() override {
    Bytes b(32768);
    const ssize_t n = read(fd_, b.data(), b.size());
    if (n <= 0) throw Ended();
    b.resize(static_cast<size_t>(n));
    return b;
  }
  void Write(std::span<const uint8_t> b) override {
    size_t at = 0;
    while (at < b.size()) {
      const ssize_t w = send(fd_, b.data() + at, b.size() - at, MSG_NOSIGNAL);
      if (w <= 0) throw Ended();
      at += static_cast<size_t>(w);
    }
  }

 private:
  int fd_;
};

// A layer over another stream that may hand out bytes it has already read.
class Layer : public Stream {
 public:
  explicit Layer(Stream& inner) : inner_(inner) {}
  Bytes ReadSome() override {
    if (!pending_.empty()) {
      Bytes out = std::move(pending_);
      pending_.clear();
      return out;
    }
    return inner_.ReadAny();
  }
  void Write(std::span<const uint8_t> b) override { inner_.Write(b); }

 protected:
  Stream& inner_;
  Bytes pending_;
};

// ---- obfuscations ----

class HttpServerObfs final : public Layer {
 public:
  explicit HttpServerObfs(Stream& inner) : Layer(inner) {
    std::string got;
    size_t end = std::string::npos;
    while ((end = got.find("\r\n\r\n")) == std::string::npos) {
      const Bytes more = inner_.ReadAny();
      got.append(more.begin(), more.end());
      if (got.size() > 65536) throw Refused("http head too long");
    }
    const bool get = got.starts_with("GET /");
    if (!get && !got.starts_with("POST /")) throw Refused("http request line");
    size_t at = get ? 5 : 6;
    while (at + 2 < got.size() && got[at] == '%') {
      pending_.push_back(static_cast<uint8_t>(std::stoi(got.substr(at + 1, 2), nullptr, 16)));
      at += 3;
    }
    if (got.compare(at, 11, " HTTP/1.1\r\n") != 0) throw Refused("http path");
    pending_.insert(pending_.end(), got.begin() + static_cast<std::ptrdiff_t>(end + 4), got.end());
    const std::string answer =
        "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Encoding: gzip\r\n"
        "Content-Type: text/html\r\nServer: nginx\r\nVary: Accept-Encoding\r\n\r\n";
    inner_.Write(Text(answer));
  }
};

class RandomHeadServerObfs final : public Layer {
 public:
  explicit RandomHeadServerObfs(Stream& inner) : Layer(inner) {
    const Bytes head = inner_.ReadAny();
    if (head.size() < 8) throw Refused("random head too short");
    const uint32_t crc =
        ~static_cast<uint32_t>(crc32(0, head.data(), static_cast<uInt>(head.size() - 4)));
    if (LE(std::span(head).last(4)) != crc) throw Refused("random head crc");
    inner_.Write(Random(40));
  }
};

class TicketServerObfs final : public Layer {
 public:
  TicketServerObfs(Stream& inner, const Bytes& key) : Layer(inner) {
    const Bytes header = inner_.ReadExact(5);
    if (header[0] != 0x16) throw Refused("ticket hello type");
    const Bytes body = inner_.ReadExact((size_t{header[3]} << 8) | header[4]);
    const Bytes hello = Cat({header, body});
    if (hello.size() < 76 || hello[43] != 0x20) throw Refused("ticket hello form");
    key_ = Cat({key, std::span(hello).subspan(44, 32)});
    if (!Equal(Hmac10(std::span(hello).subspan(11, 22)), std::span(hello).subspan(33, 10)))
      throw Refused("ticket hello digest");

    Bytes reply = {0x16, 0x03, 0x03, 0x00, 0x5a, 0x02, 0x00, 0x00, 0x56, 0x03, 0x03};
    const Bytes random = Random(22);
    reply.insert(reply.end(), random.begin(), random.end());
    const Bytes digest = Hmac10(random);
    reply.insert(reply.end(), digest.begin(), digest.end());
    reply.push_back(0x20);
    reply.insert(reply.end(), hello.begin() + 44, hello.begin() + 76);
    const Bytes rest = {0xc0, 0x2f, 0x00, 0x00, 0x0e, 0xff, 0x01, 0x00, 0x01, 0x00,
                        0x00, 0x17, 0x00, 0x00, 0x00, 0x0b, 0x00, 0x02, 0x01, 0x00};
    reply.insert(reply.end(), rest.begin(), rest.end());
    const Bytes tail = {0x14, 0x03, 0x03, 0x00, 0x01, 0x01, 0x16, 0x03, 0x03, 0x00, 0x20};
    reply.insert(reply.end(), tail.begin(), tail.end());
    const Bytes finished = Random(22);
    reply.insert(reply.end(), finished.begin(), finished.end());
    const Bytes sum = Hmac10(reply);
    reply.insert(reply.end(), sum.begin(), sum.end());
    inner_.Write(reply);

    const Bytes flight = inner_.ReadExact(43);
    if (!Equal(Hmac10(std::span(flight).first(33)), std::span(flight).subspan(33, 10)))
      throw Refused("ticket finished digest");
  }

  Bytes ReadSome() override {
    const Bytes header = inner_.ReadExact(5);
    if (header[0] != 0x17 || header[1] != 0x03 || header[2] != 0x03) throw Refused("ticket record");
    return inner_.ReadExact((size_t{header[3]} << 8) | header[4]);
  }
  void Write(std::span<const uint8_t> b) override {
    Bytes out;
    for (size_t at = 0; at < b.size(); at += 16000) {
      const size_t n = std::min<size_t>(16000, b.size() - at);
      const Bytes h = {0x17, 0x03, 0x03, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
      out.insert(out.end(), h.begin(), h.end());
      out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(at),
                 b.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    inner_.Write(out);
  }

 private:
  Bytes Hmac10(std::span<const uint8_t> data) const {
    Bytes d = Hmac(EVP_sha1(), key_, data);
    d.resize(10);
    return d;
  }
  static bool Equal(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
  }
  Bytes key_;
};

// ---- the stream cipher ----

struct CipherKind {
  const EVP_CIPHER* evp = nullptr;  // none: no cipher
  size_t key_size = 16;
  size_t iv_size = 0;
};

CipherKind KindOf(const std::string& name) {
  if (name == "aes-128-cfb") return {EVP_aes_128_cfb128(), 16, 16};
  if (name == "aes-256-ctr") return {EVP_aes_256_ctr(), 32, 16};
  return {};
}

class CipherServer final : public Layer {
 public:
  CipherServer(Stream& inner, CipherKind kind, Bytes key)
      : Layer(inner), kind_(kind), key_(std::move(key)) {
    if (kind_.evp == nullptr) return;
    client_iv_ = inner_.ReadExact(kind_.iv_size);
    decrypt_ = std::make_unique<Keystream>(kind_.evp, key_, client_iv_, false);
  }
  const Bytes& ClientIV() const { return client_iv_; }

  Bytes ReadSome() override {
    Bytes b = inner_.ReadAny();
    if (decrypt_) decrypt_->Apply(b.data(), b.size());
    return b;
  }
  void Write(std::span<const uint8_t> b) override {
    if (kind_.evp == nullptr) return inner_.Write(b);
    Bytes out;
    if (!encrypt_) {
      out = Random(kind_.iv_size);
      encrypt_ = std::make_unique<Keystream>(kind_.evp, key_, out, true);
    }
    const size_t at = out.size();
    out.insert(out.end(), b.begin(), b.end());
    encrypt_->Apply(out.data() + at, b.size());
    inner_.Write(out);
  }

 private:
  CipherKind kind_;
  Bytes key_;
  Bytes client_iv_;
  std::unique_ptr<Keystream> decrypt_;
  std::unique_ptr<Keystream> encrypt_;
};

// ---- protocols ----

struct ProtocolSetup {
  std::string name;
  Bytes key;
  Bytes iv;  // the client's
  std::map<uint32_t, std::string> users;
};

// The same 128-bit generator both ends draw from.
struct Xs128 {
  uint64_t a = 0, b = 0;
  uint64_t Next() {
    uint64_t x = a;
    const uint64_t y = b;
    a = y;
    x ^= x << 23;
    b = x ^ y ^ (x >> 17) ^ (y >> 26);
    return b + y;
  }
  void Seed(std::span<const uint8_t> s) {
    a = 0;
    b = 0;
    for (int i = 7; i >= 0; --i)
      a = (a << 8) | s[static_cast<size_t>(i)];
    for (int i = 15; i >= 8; --i)
      b = (b << 8) | s[static_cast<size_t>(i)];
  }
  void SeedWithLength(std::span<const uint8_t> s, size_t length) {
    Bytes head(s.begin(), s.begin() + 16);
    head[0] = static_cast<uint8_t>(length);
    head[1] = static_cast<uint8_t>(length >> 8);
    Seed(head);
    for (int i = 0; i < 4; ++i)
      Next();
  }
};

class ProtocolServer {
 public:
  virtual ~ProtocolServer() = default;
  virtual Bytes ReadData() = 0;
  virtual void WriteData(std::span<const uint8_t> b) = 0;
};

class OriginServer final : public ProtocolServer {
 public:
  explicit OriginServer(Stream& s) : s_(s) {}
  Bytes ReadData() override { return s_.ReadAny(); }
  void WriteData(std::span<const uint8_t> b) override { s_.Write(b); }

 private:
  Stream& s_;
};

size_t SkipOf(std::span<const uint8_t> f, size_t at, bool big_endian) {
  if (f[at] != 0xFF) return f[at];
  return big_endian ? (size_t{f[at + 1]} << 8) | f[at + 2] : f[at + 1] | (size_t{f[at + 2]} << 8);
}

class Sha1V4Server final : public ProtocolServer {
 public:
  Sha1V4Server(Stream& s, ProtocolSetup setup) : s_(s), setup_(std::move(setup)) {}

  Bytes ReadData() override {
    const Bytes head = s_.ReadExact(2);
    const size_t n = (size_t{head[0]} << 8) | head[1];
    if (n < 8) throw Refused("sha1_v4 length");
    const Bytes f = Cat({head, s_.ReadExact(n - 2)});
    if (first_) {
      first_ = false;
      const Bytes crc_in = Cat({std::span(f).first(2), Text("auth_sha1_v4"), setup_.key});
      if (LE(std::span(f).subspan(2, 4)) !=
          crc32(0, crc_in.data(), static_cast<uInt>(crc_in.size())))
        throw Refused("sha1_v4 first crc");
      Bytes mac = Hmac(EVP_sha1(), Cat({setup_.iv, setup_.key}), std::span(f).first(n - 10));
      if (!std::equal(f.end() - 10, f.end(), mac.begin())) throw Refused("sha1_v4 first hmac");
      const size_t at = 6 + SkipOf(f, 6, true) + 12;
      return Bytes(f.begin() + static_cast<std::ptrdiff_t>(at), f.end() - 10);
    }
    if (LE(std::span(f).subspan(2, 2)) != (crc32(0, f.data(), 2) & 0xFFFF))
      throw Refused("sha1_v4 crc");
    if (LE(std::span(f).last(4)) != adler32(1, f.data(), static_cast<uInt>(n - 4)))
      throw Refused("sha1_v4 adler");
    const size_t at = 4 + SkipOf(f, 4, true);
    return Bytes(f.begin() + static_cast<std::ptrdiff_t>(at), f.end() - 4);
  }

  void WriteData(std::span<const uint8_t> b) override {
    Bytes out;
    for (size_t at = 0; at < b.size(); at += 8000) {
      const size_t len = std::min<size_t>(8000, b.size() - at);
      const size_t n = len + 9;
      const size_t start = out.size();
      out.push_back(static_cast<uint8_t>(n >> 8));
      out.push_back(static_cast<uint8_t>(n));
      PushLE(out, static_cast<uint32_t>(crc32(0, out.data() + start, 2)), 2);
      out.push_back(0x01);
      out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(at),
                 b.begin() + static_cast<std::ptrdiff_t>(at + len));
      PushLE(out, static_cast<uint32_t>(adler32(1, out.data() + start, static_cast<uInt>(n - 4))),
             4);
    }
    s_.Write(out);
  }

 private:
  Stream& s_;
  ProtocolSetup setup_;
  bool first_ = true;
};

Bytes DecryptBlock(std::span<const uint8_t> user_key, const std::string& salt,
                   std::span<const uint8_t> block) {
  const Bytes key = PasswordKey(Base64Of(user_key) + salt, 16);
  Bytes out(32);
  int len = 0;
  const uint8_t iv[16] = {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_DecryptUpdate(ctx, out.data(), &len, block.data(), 16);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(16);
  return out;
}

class Aes128Server final : public ProtocolServer {
 public:
  Aes128Server(Stream& s, ProtocolSetup setup)
      : s_(s),
        setup_(std::move(setup)),
        md_(setup_.name == "auth_aes128_sha1" ? EVP_sha1() : EVP_md5()) {}

  Bytes ReadData() override {
    if (first_) {
      first_ = false;
      const Bytes k1 = Cat({setup_.iv, setup_.key});
      const Bytes head = s_.ReadExact(31);
      if (!Prefix(Hmac(md_, k1, std::span(head).first(1)), std::span(head).subspan(1, 6)))
        throw Refused("aes128 first mac");
      if (!Prefix(Hmac(md_, k1, std::span(head).subspan(7, 20)), std::span(head).subspan(27, 4)))
        throw Refused("aes128 auth mac");
      const uint32_t uid = LE(std::span(head).subspan(7, 4));
      auto user = setup_.users.find(uid);
      user_key_ = user == setup_.users.end() ? setup_.key : Digest(md_, Text(user->second));
      const Bytes block = DecryptBlock(user_key_, setup_.name, std::span(head).subspan(11, 16));
      const size_t n = LE(std::span(block).subspan(12, 2));
      const size_t r = LE(std::span(block).subspan(14, 2));
      if (n < 35 + r) throw Refused("aes128 first length");
      const Bytes f = Cat({head, s_.ReadExact(n - 31)});
      if (!Prefix(Hmac(md_, user_key_, std::span(f).first(n - 4)), std::span(f).last(4)))
        throw Refused("aes128 first checksum");
      return Bytes(f.begin() + static_cast<std::ptrdiff_t>(31 + r), f.end() - 4);
    }
    const Bytes head = s_.ReadExact(4);
    const Bytes key = FrameKey(recv_id_);
    if (!Prefix(Hmac(md_, key, std::span(head).first(2)), std::span(head).subspan(2, 2)))
      throw Refused("aes128 mac");
    const size_t n = LE(std::span(head).first(2));
    if (n < 9) throw Refused("aes128 length");
    const Bytes f = Cat({head, s_.ReadExact(n - 4)});
    if (!Prefix(Hmac(md_, key, std::span(f).first(n - 4)), std::span(f).last(4)))
      throw Refused("aes128 checksum");
    ++recv_id_;
    const size_t at = 4 + SkipOf(f, 4, false);
    if (at > n - 4) throw Refused("aes128 random section");
    return Bytes(f.begin() + static_cast<std::ptrdiff_t>(at), f.end() - 4);
  }

  void WriteData(std::span<const uint8_t> b) override {
    Bytes out;
    for (size_t at = 0; at < b.size(); at += 8000) {
      const size_t len = std::min<size_t>(8000, b.size() - at);
      const size_t n = len + 9;
      const size_t start = out.size();
      const Bytes key = FrameKey(pack_id_++);
      PushLE(out, static_cast<uint32_t>(n), 2);
      const Bytes head = Hmac(md_, key, std::span(out).subspan(start, 2));
      out.insert(out.end(), head.begin(), head.begin() + 2);
      out.push_back(0x01);
      out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(at),
                 b.begin() + static_cast<std::ptrdiff_t>(at + len));
      const Bytes mac = Hmac(md_, key, std::span(out).subspan(start, n - 4));
      out.insert(out.end(), mac.begin(), mac.begin() + 4);
    }
    s_.Write(out);
  }

 private:
  static bool Prefix(const Bytes& mac, std::span<const uint8_t> got) {
    return CRYPTO_memcmp(mac.data(), got.data(), got.size()) == 0;
  }
  Bytes FrameKey(uint32_t id) const {
    Bytes key = user_key_;
    PushLE(key, id, 4);
    return key;
  }

  Stream& s_;
  ProtocolSetup setup_;
  const EVP_MD* md_;
  Bytes user_key_;
  bool first_ = true;
  uint32_t recv_id_ = 1;
  uint32_t pack_id_ = 1;
};

class ChainServer final : public ProtocolServer {
 public:
  ChainServer(Stream& s, ProtocolSetup setup) : s_(s), setup_(std::move(setup)) {}

  Bytes ReadData() override {
    if (first_) ReadFirst();
    const Bytes head = s_.ReadExact(2);
    const size_t len = LE(head) ^ LE(std::span(client_hash_).subspan(14, 2));
    const size_t r = RandomLength(len, client_hash_, random_client_);
    if (len + r >= 4096) throw Refused("chain length");
    const Bytes f = Cat({head, s_.ReadExact(len + r + 2)});
    const Bytes mac = Hmac(EVP_md5(), FrameKey(recv_id_++), std::span(f).first(len + r + 2));
    if (mac[0] != f[len + r + 2] || mac[1] != f[len + r + 3]) throw Refused("chain checksum");
    client_hash_ = mac;
    size_t p = 0;
    if (len > 0 && r > 0) p = static_cast<size_t>((random_client_.Next() % 8589934609ULL) % r);
    Bytes data(f.begin() + static_cast<std::ptrdiff_t>(2 + p),
               f.begin() + static_cast<std::ptrdiff_t>(2 + p + len));
    decrypt_->Apply(data.data(), data.size());
    return data;
  }

  void WriteData(std::span<const uint8_t> b) override {
    Bytes data(b.begin(), b.end());
    if (first_write_) {
      first_write_ = false;
      const Bytes lead = Random(2);
      data.insert(data.begin(), lead.begin(), lead.end());
    }
    Bytes out;
    for (size_t at = 0; at < data.size(); at += 2000) {
      const size_t len = std::min<size_t>(2000, data.size() - at);
      const size_t r = RandomLength(len, server_hash_, random_server_);
      size_t p = 0;
      if (r > 0) p = static_cast<size_t>((random_server_.Next() % 8589934609ULL) % r);
      const size_t start = out.size();
      PushLE(out, static_cast<uint32_t>(len ^ LE(std::span(server_hash_).subspan(14, 2))), 2);
      const Bytes front = Random(p);
      out.insert(out.end(), front.begin(), front.end());
      const size_t data_at = out.size();
      out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                 data.begin() + static_cast<std::ptrdiff_t>(at + len));
      encrypt_->Apply(out.data() + data_at, len);
      const Bytes back = Random(r - p);
      out.insert(out.end(), back.begin(), back.end());
      server_hash_ = Hmac(EVP_md5(), FrameKey(pack_id_++), std::span(out).subspan(start));
      out.insert(out.end(), server_hash_.begin(), server_hash_.begin() + 2);
    }
    s_.Write(out);
  }

  // The first read decides the keys; the relay writes only after it.
  void ReadFirst() {
    first_ = false;
    const Bytes head = s_.ReadExact(36);
    client_hash_ = Hmac(EVP_md5(), Cat({setup_.iv, setup_.key}), std::span(head).first(4));
    if (!std::equal(head.begin() + 4, head.begin() + 12, client_hash_.begin()))
      throw Refused("chain first hmac");
    uint32_t uid = 0;
    for (int i = 3; i >= 0; --i)
      uid = (uid << 8) |
            (head[12 + static_cast<size_t>(i)] ^ client_hash_[8 + static_cast<size_t>(i)]);
    auto user = setup_.users.find(uid);
    user_key_ = user == setup_.users.end()
                    ? setup_.key
                    : Bytes(Text(user->second).begin(), Text(user->second).end());
    server_hash_ = Hmac(EVP_md5(), user_key_, std::span(head).subspan(12, 20));
    if (!std::equal(head.begin() + 32, head.begin() + 36, server_hash_.begin()))
      throw Refused("chain user hmac");
    const Bytes block = DecryptBlock(user_key_, setup_.name, std::span(head).subspan(16, 16));
    overhead_ = static_cast<int>(LE(std::span(block).subspan(12, 2)));
    const Bytes rc4_key = PasswordKey(Base64Of(user_key_) + Base64Of(client_hash_), 16);
    encrypt_ = std::make_unique<Keystream>(Rc4(), rc4_key, Bytes{}, true);
    decrypt_ = std::make_unique<Keystream>(Rc4(), rc4_key, Bytes{}, false);
    if (setup_.name == "auth_chain_b") {
      Xs128 g;
      g.Seed(setup_.key);
      for (auto* list : {&sizes_, &sizes2_}) {
        const uint64_t k = list == &sizes_ ? g.Next() % 8 + 4 : g.Next() % 16 + 8;
        for (uint64_t i = 0; i < k; ++i)
          list->push_back(static_cast<int>(g.Next() % 2340 % 2040 % 1440));
        std::sort(list->begin(), list->end());
      }
    }
  }

 private:
  static size_t ByLength(size_t l, Xs128& g) {
    const uint64_t x = g.Next();
    if (l > 1300) return x % 31;
    if (l > 900) return x % 127;
    if (l > 400) return x % 521;
    return x % 1021;
  }

  size_t RandomLength(size_t l, const Bytes& h, Xs128& g) const {
    if (setup_.name == "auth_chain_a") {
      if (l > 1440) return 0;
      g.SeedWithLength(h, l);
      return ByLength(l, g);
    }
    if (l >= 1440) return 0;
    g.SeedWithLength(h, l);
    const int want = static_cast<int>(l) + overhead_;
    const size_t pos1 = static_cast<size_t>(
        std::count_if(sizes_.begin(), sizes_.end(), [&](int v) { return v < want; }));
    const size_t i = pos1 + g.Next() % sizes_.size();
    if (i < sizes_.size()) return static_cast<size_t>(sizes_[i] - want);
    const size_t pos2 = static_cast<size_t>(
        std::count_if(sizes2_.begin(), sizes2_.end(), [&](int v) { return v < want; }));
    const size_t j = pos2 + g.Next() % sizes2_.size();
    if (j < sizes2_.size()) return static_cast<size_t>(sizes2_[j] - want);
    if (j < pos2 + sizes2_.size() - 1) return 0;
    return ByLength(l, g);
  }

  Bytes FrameKey(uint32_t id) const {
    Bytes key = user_key_;
    PushLE(key, id, 4);
    return key;
  }

  Stream& s_;
  ProtocolSetup setup_;
  bool first_ = true;
  bool first_write_ = true;
  Bytes user_key_;
  Bytes client_hash_;
  Bytes server_hash_;
  int overhead_ = 0;
  Xs128 random_client_;
  Xs128 random_server_;
  std::unique_ptr<Keystream> encrypt_;
  std::unique_ptr<Keystream> decrypt_;
  uint32_t recv_id_ = 1;
  uint32_t pack_id_ = 1;
  std::vector<int> sizes_;
  std::vector<int> sizes2_;
};

std::unique_ptr<ProtocolServer> MakeProtocol(Stream& s, ProtocolSetup setup) {
  if (setup.name == "auth_sha1_v4") return std::make_unique<Sha1V4Server>(s, std::move(setup));
  if (setup.name.starts_with("auth_aes128"))
    return std::make_unique<Aes128Server>(s, std::move(setup));
  if (setup.name.starts_with("auth_chain"))
    return std::make_unique<ChainServer>(s, std::move(setup));
  return std::make_unique<OriginServer>(s);
}

// A SOCKS address at the front of `b`: host text, port, encoded length; 0 length when more
// bytes are needed.
size_t ParseDestination(const Bytes& b, std::string* host, uint16_t* port) {
  if (b.empty()) return 0;
  size_t len = 0;
  char text[INET6_ADDRSTRLEN] = {};
  if (b[0] == 1) {
    len = 7;
    if (b.size() < len) return 0;
    inet_ntop(AF_INET, b.data() + 1, text, sizeof text);
    *host = text;
  } else if (b[0] == 4) {
    len = 19;
    if (b.size() < len) return 0;
    inet_ntop(AF_INET6, b.data() + 1, text, sizeof text);
    *host = text;
  } else if (b[0] == 3) {
    if (b.size() < 2) return 0;
    len = size_t{b[1]} + 4;
    if (b.size() < len) return 0;
    host->assign(b.begin() + 2, b.begin() + 2 + b[1]);
  } else {
    throw Refused("address type");
  }
  *port = static_cast<uint16_t>((b[len - 2] << 8) | b[len - 1]);
  return len;
}

int ConnectTo(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0) return -1;
  int fd = -1;
  for (addrinfo* ai = res; ai != nullptr && fd < 0; ai = ai->ai_next) {
    fd = socket(ai->ai_family, SOCK_STREAM, 0);
    if (fd >= 0 && connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(res);
  return fd;
}

// Sends `payload` from a socket of its own to an IPv4 destination and returns the first answer
// (empty when none comes within two seconds).
Bytes ExchangeDatagram(const std::string& host, uint16_t port, std::span<const uint8_t> payload) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1) throw Refused("udp destination " + host);
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  const timeval limit{.tv_sec = 2, .tv_usec = 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  Bytes answer(65536);
  const ssize_t n = recv(fd, answer.data(), answer.size(), 0);
  close(fd);
  answer.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return answer;
}

}  // namespace

struct SsrServer::State {
  SsrServerOptions options;
  int listener = -1;
  int udp = -1;
  uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::thread udp_worker;
  mutable std::mutex mu;
  std::vector<std::string> refusals;
  std::vector<int> open_fds;
  std::vector<std::thread> workers;
  int accepted = 0;

  void Refuse(const std::string& why) {
    std::lock_guard lock(mu);
    refusals.push_back(why);
  }
  void ServeUdp();
  void ServeDatagram(const Bytes& key, Bytes d, const sockaddr_in& client);

  void Serve(int fd) {
    const CipherKind kind = KindOf(options.cipher);
    const Bytes key = PasswordKey(options.password, kind.key_size);
    int target = -1;
    try {
      SocketStream socket(fd);
      std::unique_ptr<Stream> obfs;
      if (options.obfs == "http_simple" || options.obfs == "http_post") {
        obfs = std::make_unique<HttpServerObfs>(socket);
      } else if (options.obfs == "random_head") {
        obfs = std::make_unique<RandomHeadServerObfs>(socket);
      } else if (options.obfs.starts_with("tls1.2_ticket")) {
        obfs = std::make_unique<TicketServerObfs>(socket, key);
      } else {
        obfs = std::make_unique<Layer>(socket);
      }
      CipherServer cipher(*obfs, kind, key);
      std::unique_ptr<ProtocolServer> protocol = MakeProtocol(
          cipher, ProtocolSetup{options.protocol, key, cipher.ClientIV(), options.users});
      Bytes got;
      std::string host;
      uint16_t port = 0;
      size_t len = 0;
      while ((len = ParseDestination(got, &host, &port)) == 0) {
        const Bytes more = protocol->ReadData();
        got.insert(got.end(), more.begin(), more.end());
      }
      target = ConnectTo(host, port);
      if (target < 0) throw Refused("connect " + host);
      SocketStream out(target);
      out.Write(std::span(got).subspan(len));
      std::thread back([&] {
        try {
          for (;;)
            protocol->WriteData(out.ReadSome());
        } catch (const std::exception&) {
        }
        shutdown(fd, SHUT_RDWR);
      });
      try {
        for (;;)
          out.Write(protocol->ReadData());
      } catch (const Refused& e) {
        Refuse(e.what());
      } catch (const std::exception&) {
      }
      shutdown(target, SHUT_RDWR);
      back.join();
    } catch (const Refused& e) {
      Refuse(e.what());
    } catch (const std::exception&) {
    }
    if (target >= 0) close(target);
  }
};

// One datagram of a client: the stream cipher with an IV of its own, then the protocol's
// packet form (origin and auth_sha1_v4 add nothing; auth_aes128 appends the user id and a
// 4-byte HMAC under the user's key, and its replies carry an HMAC under the proxy's key;
// auth_chain below). The payload goes to the address in front and the answer comes back under
// that address.
void SsrServer::State::ServeDatagram(const Bytes& key, Bytes d, const sockaddr_in& client) {
  const CipherKind kind = KindOf(options.cipher);
  if (kind.evp != nullptr) {
    if (d.size() < kind.iv_size) throw Refused("udp iv");
    Keystream decrypt(kind.evp, key, std::span(d).first(kind.iv_size), false);
    d.erase(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(kind.iv_size));
    decrypt.Apply(d.data(), d.size());
  }
  const bool aes128 = options.protocol.starts_with("auth_aes128");
  const bool chain = options.protocol.starts_with("auth_chain");
  const EVP_MD* md = options.protocol == "auth_aes128_sha1" ? EVP_sha1() : EVP_md5();
  Bytes chain_key;
  if (aes128) {
    if (d.size() < 8) throw Refused("udp length");
    const uint32_t uid = LE(std::span(d).subspan(d.size() - 8, 4));
    auto user = options.users.find(uid);
    const Bytes user_key = user == options.users.end() ? key : Digest(md, Text(user->second));
    const Bytes mac = Hmac(md, user_key, std::span(d).first(d.size() - 4));
    if (CRYPTO_memcmp(mac.data(), d.data() + d.size() - 4, 4) != 0) throw Refused("udp checksum");
    d.resize(d.size() - 8);
  } else if (chain) {
    // RC4 under the user's key and a digest of three random bytes, a random part whose length
    // that digest seeds, the three bytes, the user id masked by the digest, a 1-byte HMAC.
    const size_t n = d.size();
    if (n < 9) throw Refused("udp length");
    const Bytes m = Hmac(EVP_md5(), key, std::span(d).subspan(n - 8, 3));
    uint32_t uid = 0;
    for (int i = 3; i >= 0; --i)
      uid = (uid << 8) | (d[n - 5 + static_cast<size_t>(i)] ^ m[static_cast<size_t>(i)]);
    auto user = options.users.find(uid);
    chain_key = user == options.users.end()
                    ? key
                    : Bytes(Text(user->second).begin(), Text(user->second).end());
    if (Hmac(EVP_md5(), chain_key, std::span(d).first(n - 1))[0] != d[n - 1])
      throw Refused("udp checksum");
    Xs128 g;
    g.Seed(m);
    const size_t r = g.Next() % 127;
    if (n < r + 8) throw Refused("udp random part");
    d.resize(n - r - 8);
    Keystream rc4(Rc4(), PasswordKey(Base64Of(chain_key) + Base64Of(m), 16), Bytes{}, false);
    rc4.Apply(d.data(), d.size());
  } else if (options.protocol != "origin" && options.protocol != "auth_sha1_v4") {
    throw Refused("udp protocol " + options.protocol);
  }
  std::string host;
  uint16_t port = 0;
  const size_t len = ParseDestination(d, &host, &port);
  if (len == 0) throw Refused("udp address");
  const Bytes answer = ExchangeDatagram(host, port, std::span(d).subspan(len));
  if (answer.empty()) return;
  Bytes reply = Cat({std::span(d).first(len), answer});
  if (aes128) {
    const Bytes mac = Hmac(md, key, reply);
    reply.insert(reply.end(), mac.begin(), mac.begin() + 4);
  } else if (chain) {
    // The same form with seven random bytes and no user id.
    const Bytes t = Random(7);
    const Bytes m = Hmac(EVP_md5(), key, t);
    Xs128 g;
    g.Seed(m);
    const size_t r = g.Next() % 127;
    Keystream rc4(Rc4(), PasswordKey(Base64Of(chain_key) + Base64Of(m), 16), Bytes{}, true);
    rc4.Apply(reply.data(), reply.size());
    reply = Cat({reply, Random(r), t});
    reply.push_back(Hmac(EVP_md5(), chain_key, reply)[0]);
  }
  if (kind.evp != nullptr) {
    Bytes iv = Random(kind.iv_size);
    Keystream encrypt(kind.evp, key, iv, true);
    encrypt.Apply(reply.data(), reply.size());
    reply = Cat({iv, reply});
  }
  sendto(udp, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&client),
         sizeof client);
}

void SsrServer::State::ServeUdp() {
  const Bytes key = PasswordKey(options.password, KindOf(options.cipher).key_size);
  Bytes buf(65536);
  while (!stopping.load()) {
    sockaddr_in client{};
    socklen_t len = sizeof client;
    const ssize_t n =
        recvfrom(udp, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&client), &len);
    if (n < 0) continue;  // the read time-out: look at `stopping` again
    try {
      ServeDatagram(key, Bytes(buf.begin(), buf.begin() + n), client);
    } catch (const Refused& e) {
      Refuse(e.what());
    }
  }
}

SsrServer::SsrServer(SsrServerOptions options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
  state_->listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(state_->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(state_->listener, 64);
  socklen_t len = sizeof addr;
  getsockname(state_->listener, reinterpret_cast<sockaddr*>(&addr), &len);
  state_->port = ntohs(addr.sin_port);
  // Datagrams on the same port, when it is free for UDP too.
  state_->udp = socket(AF_INET, SOCK_DGRAM, 0);
  if (bind(state_->udp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const timeval tick{.tv_sec = 0, .tv_usec = 100'000};
    setsockopt(state_->udp, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    state_->udp_worker = std::thread([s = state_.get()] { s->ServeUdp(); });
  }
  State* s = state_.get();
  state_->acceptor = std::thread([s] {
    for (;;) {
      const int fd = accept(s->listener, nullptr, nullptr);
      if (fd < 0 || s->stopping.load()) {
        if (fd >= 0) close(fd);
        return;
      }
      // A test that stops talking ends its connection here instead of hanging.
      const timeval limit{.tv_sec = 15, .tv_usec = 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      std::lock_guard lock(s->mu);
      ++s->accepted;
      s->open_fds.push_back(fd);
      s->workers.emplace_back([s, fd] {
        s->Serve(fd);
        std::lock_guard lock(s->mu);
        std::erase(s->open_fds, fd);
        close(fd);
      });
    }
  });
}

SsrServer::~SsrServer() {
  state_->stopping = true;
  shutdown(state_->listener, SHUT_RDWR);
  close(state_->listener);
  state_->acceptor.join();
  if (state_->udp_worker.joinable()) state_->udp_worker.join();
  close(state_->udp);
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(state_->mu);
    for (int fd : state_->open_fds)
      shutdown(fd, SHUT_RDWR);
    workers.swap(state_->workers);
  }
  for (auto& w : workers)
    w.join();
}

uint16_t SsrServer::Port() const {
  return state_->port;
}

std::vector<std::string> SsrServer::Refusals() const {
  std::lock_guard lock(state_->mu);
  return state_->refusals;
}

int SsrServer::Accepted() const {
  std::lock_guard lock(state_->mu);
  return state_->accepted;
}

}  // namespace nerovik::testing
