#include "transport/shadowtls/client_hello.h"

#include <array>
#include <optional>

#include "transport/shadowtls/hmac.h"
#include "transport/shadowtls/record.h"

namespace tarsel::transport::shadowtls {

namespace {

// A bounds-checked reader over one message.
class Cursor {
 public:
  explicit Cursor(std::span<const uint8_t> b) : b_(b) {}
  size_t Left() const { return b_.size() - at_; }
  bool Skip(size_t n) {
    if (Left() < n) return false;
    at_ += n;
    return true;
  }
  bool Read(size_t width, size_t* out) {
    if (Left() < width) return false;
    size_t v = 0;
    for (size_t i = 0; i < width; ++i)
      v = v << 8 | b_[at_ + i];
    at_ += width;
    *out = v;
    return true;
  }
  // The next `n` bytes as a cursor of their own.
  bool Sub(size_t n, Cursor* out) {
    if (Left() < n) return false;
    *out = Cursor(b_.subspan(at_, n));
    at_ += n;
    return true;
  }
  // A 2-byte length and that many bytes, as a cursor of their own.
  bool Vector(Cursor* out) {
    size_t length = 0;
    return Read(2, &length) && Sub(length, out);
  }
  // Walks a list of entries (a `type_width`-byte type, then a Vector) to the body of the first
  // of type 0 with at least `min_body` bytes; empty when there is none, kUnexpectedEOF when an
  // entry runs past the list.
  Result<std::optional<Cursor>> FirstOfTypeZero(size_t type_width, size_t min_body) {
    while (Left() >= type_width + 2) {
      size_t type = 0;
      Cursor body({});
      if (!Read(type_width, &type) || !Vector(&body)) return kUnexpectedEOF;
      if (type == 0 && body.Left() >= min_body) return std::optional<Cursor>(body);
    }
    return std::optional<Cursor>();
  }
  std::span<const uint8_t> Rest() const { return b_.subspan(at_); }

 private:
  std::span<const uint8_t> b_;
  size_t at_ = 0;
};

Result<std::string> ParseServerNameExtension(Cursor body) {
  Cursor list({});
  if (!body.Vector(&list)) return kUnexpectedEOF;
  auto name = list.FirstOfTypeZero(1, 1);
  if (!name) return name.error();
  if (!*name) return Error::New("shadow-tls: ClientHello has no host name");
  const std::span<const uint8_t> bytes = (*name)->Rest();
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

Result<std::string> ExtractServerName(std::span<const uint8_t> r) {
  if (r.size() <= 8 || r[0] != kHandshake || r[5] != 1) {
    return Error::New("shadow-tls: invalid ClientHello");
  }
  const size_t length = static_cast<size_t>(r[6]) << 16 | static_cast<size_t>(r[7]) << 8 | r[8];
  if (r.size() - 9 < length || length <= 34) return kUnexpectedEOF;
  Cursor message(r.subspan(9, length));
  size_t n = 0;
  if (!message.Skip(34) || !message.Read(1, &n) || !message.Skip(n) || !message.Read(2, &n) ||
      !message.Skip(n) || !message.Read(1, &n) || !message.Skip(n)) {
    return kUnexpectedEOF;
  }
  if (message.Left() == 0) return Error::New("shadow-tls: ClientHello has no SNI");
  Cursor extensions({});
  if (!message.Vector(&extensions)) return kUnexpectedEOF;
  auto server_name = extensions.FirstOfTypeZero(2, 0);
  if (!server_name) return server_name.error();
  if (!*server_name) return Error::New("shadow-tls: ClientHello has no SNI");
  return ParseServerNameExtension(**server_name);
}

Result<size_t> VerifyClientHello(std::span<const uint8_t> r, const std::vector<User>& users) {
  constexpr size_t kTagAt = 72;
  if (r.size() < kTagAt + kTagSize) return kUnexpectedEOF;
  if (r[0] != kHandshake || r[5] != 1) {
    return Error::New("shadow-tls: unexpected ClientHello record");
  }
  if (r[43] != 32) return Error::New("shadow-tls: unexpected session ID length");
  static constexpr std::array<uint8_t, kTagSize> kZero{};
  for (size_t i = 0; i < users.size(); ++i) {
    Hmac h(users[i].Password);
    h.Write(r.subspan(kHeaderSize, kTagAt - kHeaderSize));
    h.Write(kZero);
    h.Write(r.subspan(kTagAt + kTagSize));
    if (TagsEqual(h.Sum(), r.subspan(kTagAt, kTagSize))) return i;
  }
  return Error::New("shadow-tls: ClientHello HMAC mismatch");
}

}  // namespace tarsel::transport::shadowtls
