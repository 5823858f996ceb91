#include "listener/anytls/auth_header.h"

namespace tarsel::listener::anytls {

const Error kUnknownUser = Error::New("unknown user");

namespace {

// The size of the first read, as a client's whole opening write usually fits.
constexpr size_t kFirstRead = 16384;

}  // namespace

std::optional<size_t> HeaderLength(std::span<const uint8_t> received) {
  if (received.size() < kFixedHeaderSize) return std::nullopt;
  const size_t padding = (size_t{received[kDigestSize]} << 8) | received[kDigestSize + 1];
  return kFixedHeaderSize + padding;
}

conn::Task<Result<AuthResult>> ReadAuthHeader(conn::Conn& c, const UserLookup& lookup) {
  std::vector<uint8_t> buf(kFirstRead);
  size_t have = 0;
  std::optional<std::string> user;
  std::optional<size_t> need;
  for (;;) {
    if (!user && have >= kDigestSize) {
      user = lookup(std::span<const uint8_t, kDigestSize>(buf.data(), kDigestSize));
      if (!user) co_return kUnknownUser;
    }
    if (!need) need = HeaderLength(std::span(buf).first(have));
    if (need && have >= *need) break;
    if (need && buf.size() < *need) buf.resize(*need);
    conn::IoResult r = co_await c.Read(std::span(buf).subspan(have));
    have += r.n;
    if (r.err && r.n == 0) co_return r.err;
  }
  AuthResult out;
  out.user = std::move(*user);
  out.read_ahead.assign(buf.begin() + static_cast<std::ptrdiff_t>(*need),
                        buf.begin() + static_cast<std::ptrdiff_t>(have));
  co_return out;
}

}  // namespace tarsel::listener::anytls
