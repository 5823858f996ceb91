/*
 * Turns buffered carrier bytes into Frame values and Frame values back into bytes.
 * FrameReader::Next returns nothing both when a frame is still incomplete and when the input is
 * malformed, so its caller has to look at Failed() to tell waiting from a fault. The wire puts the
 * port before the address while socks5::Addr puts it after, so both directions reorder the
 * destination.
 */
#include "transport/muxcool/frame.h"

#include "transport/socks5/port_first_addr.h"

namespace tarsel::transport::muxcool {

namespace {

// Domain and IPv6 are 3 and 4 in SOCKS5, so the type byte is translated rather than copied.
constexpr uint8_t kAddrIPv4 = 1;
constexpr uint8_t kAddrDomain = 2;
constexpr uint8_t kAddrIPv6 = 3;

uint16_t U16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// Port, then the address in Mux.Cool's numbering; gives the SOCKS form (address, then port).
std::optional<socks5::Addr> ParseTarget(std::span<const uint8_t> p) {
  // Port, type and one address byte: p[3] can then be read as a domain's length.
  if (p.size() < 4) return std::nullopt;
  const uint8_t port[2] = {p[0], p[1]};
  std::vector<uint8_t> out;
  size_t need = 0;
  switch (p[2]) {
    case kAddrIPv4:
      out.push_back(socks5::kAtypIPv4);
      need = 4;
      break;
    case kAddrIPv6:
      out.push_back(socks5::kAtypIPv6);
      need = 16;
      break;
    case kAddrDomain:
      out.push_back(socks5::kAtypDomainName);
      // The length byte is copied too: web.test needs 1 + 8 = 9 bytes, so p must hold 12.
      need = 1 + size_t(p[3]);
      if (p[3] == 0) return std::nullopt;
      break;
    default:
      return std::nullopt;
  }
  if (p.size() < 3 + need) return std::nullopt;
  out.insert(out.end(), p.begin() + 3, p.begin() + 3 + static_cast<std::ptrdiff_t>(need));
  out.insert(out.end(), port, port + 2);
  return socks5::Addr(std::move(out));
}

}  // namespace

void PutU16(std::vector<uint8_t>& out, size_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

std::optional<Frame> FrameReader::Next() {
  if (!fault_.empty() || Pending() < 2) return std::nullopt;
  const uint8_t* h = buf_.data() + at_;
  const size_t meta_len = U16(h);
  // The longest New frame's metadata is far below this; more is not Mux.Cool.
  if (meta_len < 4 || meta_len > kMaxMetadata) {
    Fail("invalid metadata length");
    return std::nullopt;
  }
  if (Pending() < 2 + meta_len) return std::nullopt;
  const uint8_t* meta = h + 2;
  Frame f;
  f.session = U16(meta);
  const uint8_t status = meta[2];
  if (status < 1 || status > 4) {
    Fail("unknown frame status");
    return std::nullopt;
  }
  f.status = static_cast<Status>(status);
  f.option = meta[3];
  if (meta_len > 4) {
    const uint8_t network = meta[4];
    if (network != 1 && network != 2) {
      Fail("unknown network");
      return std::nullopt;
    }
    f.network = static_cast<Network>(network);
    if (meta_len > 5) {
      f.target = ParseTarget(std::span(meta + 5, meta_len - 5));
      if (!f.target) {
        Fail("invalid address");
        return std::nullopt;
      }
    }
  }
  // Session::Handle dereferences the target of a New frame and relies on this check.
  if (f.status == Status::kNew && !f.target) {
    Fail("new session without a destination");
    return std::nullopt;
  }
  size_t total = 2 + meta_len;
  if (f.option & kOptionData) {
    // at_ has not moved yet, so a frame cut here is parsed again from its start once more bytes
    // come.
    if (Pending() < total + 2) return std::nullopt;
    const size_t data_len = U16(h + total);
    if (Pending() < total + 2 + data_len) return std::nullopt;
    f.data.assign(h + total + 2, h + total + 2 + data_len);
    total += 2 + data_len;
  }
  at_ += total;
  return f;
}

std::vector<uint8_t> EncodeFrame(const Frame& f) {
  std::vector<uint8_t> meta;
  PutU16(meta, f.session);
  meta.push_back(static_cast<uint8_t>(f.status));
  meta.push_back(f.option);
  if (f.target && (f.status == Status::kNew || f.network == Network::kUDP)) {
    meta.push_back(static_cast<uint8_t>(f.network));
    socks5::AppendPortFirst(meta, *f.target);
  }
  std::vector<uint8_t> out;
  PutU16(out, meta.size());
  out.insert(out.end(), meta.begin(), meta.end());
  // The option bit decides, not f.data: data without the bit is left out, and the bit with no data
  // writes a zero length.
  if (f.option & kOptionData) {
    PutU16(out, f.data.size());
    out.insert(out.end(), f.data.begin(), f.data.end());
  }
  return out;
}

}  // namespace tarsel::transport::muxcool
