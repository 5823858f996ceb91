/*
 * Reads SOCKS addresses from a stream without taking a byte beyond them, so what follows is left
 * for the next reader. ReadByte and both address readers go through ReadFull, and fetch the type
 * byte first because it decides how many bytes come next. The address readers differ in where the
 * bytes land: the caller's buffer or a new vector.
 */
#include "transport/socks5/read_addr.h"

#include "common/net/conn/errors.h"
#include "transport/socks5/error.h"

namespace tarsel::transport::socks5 {
using common::net::conn::IoResult;
using common::net::conn::kEOF;

const Error kErrShortBuffer = Error::New("short buffer");

namespace {
const Error kErrUnexpectedEOF = Error::New("unexpected EOF");

// Counts the port too: 6 for IPv4, 18 otherwise, so callers rule out domains and unknown types
// first.
size_t RestAfterType(uint8_t atyp) {
  return atyp == kAtypIPv4 ? 4 + 2 : 16 + 2;
}
}  // namespace

Task<Error> ReadFull(Conn& c, std::span<uint8_t> p) {
  size_t got = 0;
  while (got < p.size()) {
    IoResult r = co_await c.Read(p.subspan(got));
    got += r.n;
    // A full buffer wins over an error that came with its last bytes.
    if (got == p.size()) break;
    if (r.err) co_return (Is(r.err, kEOF) && got > 0) ? kErrUnexpectedEOF : r.err;
  }
  co_return Error{};
}

Task<Result<uint8_t>> ReadByte(Conn& c) {
  uint8_t b = 0;
  Error err = co_await ReadFull(c, {&b, 1});
  if (err) co_return err;
  co_return b;
}

Task<Result<AddrView>> ReadAddr(Conn& c, std::span<uint8_t> buf) {
  if (buf.size() < kMaxAddrLen) co_return kErrShortBuffer;
  Error err = co_await ReadFull(c, buf.first(1));
  if (err) co_return err;
  switch (buf[0]) {
    case kAtypIPv4:
    case kAtypIPv6: {
      size_t rest = RestAfterType(buf[0]);
      err = co_await ReadFull(c, buf.subspan(1, rest));
      if (err) co_return err;
      co_return AddrView(buf.first(1 + rest));
    }
    case kAtypDomainName: {
      err = co_await ReadFull(c, buf.subspan(1, 1));
      if (err) co_return err;
      size_t len = buf[1];
      // The length byte leaves out itself and the port: for length 1 this reads 3 bytes and the
      // view spans 5.
      err = co_await ReadFull(c, buf.subspan(2, len + 2));
      if (err) co_return err;
      co_return AddrView(buf.first(len + 4));
    }
    default:
      co_return kErrAddressNotSupported;
  }
}

Task<Result<Addr>> ReadAddr0(Conn& c) {
  Result<uint8_t> atyp = co_await ReadByte(c);
  if (!atyp) co_return atyp.error();
  std::vector<uint8_t> out;
  switch (*atyp) {
    case kAtypIPv4:
    case kAtypIPv6:
      out.resize(1 + RestAfterType(*atyp));
      break;
    case kAtypDomainName: {
      Result<uint8_t> len = co_await ReadByte(c);
      if (!len) co_return len.error();
      out.resize(1 + 1 + *len + 2);
      out[1] = *len;
      break;
    }
    default:
      co_return kErrAddressNotSupported;
  }
  out[0] = *atyp;
  size_t head = *atyp == kAtypDomainName ? 2 : 1;
  Error err = co_await ReadFull(c, std::span<uint8_t>(out).subspan(head));
  if (err) co_return err;
  co_return Addr(std::move(out));
}

}  // namespace tarsel::transport::socks5
