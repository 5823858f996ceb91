#include "transport/hysteria/protocol.h"

#include <charconv>

#include "transport/socks5/read_addr.h"

namespace tarsel::transport::hysteria {

namespace {

void PutUint(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i)
    out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint64_t GetUint(std::span<const uint8_t> p) {
  uint64_t v = 0;
  for (uint8_t b : p)
    v = (v << 8) | b;
  return v;
}

void PutText(std::vector<uint8_t>& out, std::string_view s) {
  PutUint(out, s.size(), 2);
  out.insert(out.end(), s.begin(), s.end());
}

// Reads into `text` the text whose 2-byte `length` ends the fixed part of a message.
nc::Task<Error> ReadText(nc::Conn& c, std::span<const uint8_t> length, std::string& text) {
  text.assign(GetUint(length), '\0');
  if (text.empty()) co_return Error{};
  co_return co_await socks5::ReadFull(
      c, std::span<uint8_t>(reinterpret_cast<uint8_t*>(text.data()), text.size()));
}

// Reads a message's fixed part, whose last two bytes are the length of the text after it, and
// that text.
nc::Task<Error> ReadFixedAndText(nc::Conn& c, std::span<uint8_t> fixed, std::string& text) {
  if (Error err = co_await socks5::ReadFull(c, fixed)) co_return err;
  co_return co_await ReadText(c, fixed.last(2), text);
}

// Both hellos: a lead byte (the client's version, the server's verdict), the two rates and a
// text.
struct HelloFields {
  uint8_t lead = 0;
  uint64_t send_bps = 0;
  uint64_t receive_bps = 0;
  std::string text;
};

std::vector<uint8_t> EncodeHello(uint8_t lead, uint64_t send_bps, uint64_t receive_bps,
                                 std::string_view text) {
  std::vector<uint8_t> out;
  out.push_back(lead);
  PutUint(out, send_bps, 8);
  PutUint(out, receive_bps, 8);
  PutText(out, text);
  return out;
}

// With `lead_is_version` a lead other than the protocol version fails before the text is read.
nc::Task<Result<HelloFields>> ReadHello(nc::Conn& c, bool lead_is_version) {
  uint8_t fixed[19];
  if (Error err = co_await socks5::ReadFull(c, fixed)) co_return err;
  if (lead_is_version && fixed[0] != kProtocolVersion)
    co_return Error::New("hysteria: unsupported protocol version " + std::to_string(fixed[0]));
  HelloFields h;
  h.lead = fixed[0];
  h.send_bps = GetUint(std::span(fixed).subspan(1, 8));
  h.receive_bps = GetUint(std::span(fixed).subspan(9, 8));
  if (Error err = co_await ReadText(c, std::span(fixed).subspan(17, 2), h.text)) co_return err;
  co_return h;
}

// Reads the fields of a datagram in order; a short one fails with "EOF".
struct HyCursor {
  std::span<const uint8_t> rest;
  bool short_read = false;
  uint64_t Uint(size_t n) {
    if (rest.size() < n) {
      short_read = true;
      rest = {};
      return 0;
    }
    const uint64_t v = GetUint(rest.first(n));
    rest = rest.subspan(n);
    return v;
  }
  std::span<const uint8_t> Bytes(size_t n) {
    if (rest.size() < n) {
      short_read = true;
      rest = {};
      return {};
    }
    auto b = rest.first(n);
    rest = rest.subspan(n);
    return b;
  }
};

}  // namespace

std::vector<uint8_t> EncodeClientHello(const ClientHello& h) {
  return EncodeHello(kProtocolVersion, h.send_bps, h.receive_bps, h.auth);
}

std::vector<uint8_t> EncodeServerHello(const ServerHello& h) {
  return EncodeHello(h.ok ? 1 : 0, h.send_bps, h.receive_bps, h.message);
}

std::vector<uint8_t> EncodeClientRequest(const ClientRequest& r) {
  std::vector<uint8_t> out;
  out.push_back(r.udp ? 1 : 0);
  PutText(out, r.host);
  PutUint(out, r.port, 2);
  return out;
}

std::vector<uint8_t> EncodeServerResponse(const ServerResponse& r) {
  std::vector<uint8_t> out;
  out.push_back(r.ok ? 1 : 0);
  PutUint(out, r.udp_session_id, 4);
  PutText(out, r.message);
  return out;
}

nc::Task<Result<ClientHello>> ReadClientHello(nc::Conn& c) {
  auto fields = co_await ReadHello(c, true);
  if (!fields) co_return fields.error();
  ClientHello h{fields->send_bps, fields->receive_bps, std::move(fields->text)};
  co_return h;
}

nc::Task<Result<ServerHello>> ReadServerHello(nc::Conn& c) {
  auto fields = co_await ReadHello(c, false);
  if (!fields) co_return fields.error();
  ServerHello h{fields->lead == 1, fields->send_bps, fields->receive_bps, std::move(fields->text)};
  co_return h;
}

nc::Task<Result<ClientRequest>> ReadClientRequest(nc::Conn& c) {
  ClientRequest r;
  uint8_t fixed[3];
  if (Error err = co_await ReadFixedAndText(c, fixed, r.host)) co_return err;
  r.udp = fixed[0] == 1;
  uint8_t port[2];
  if (Error err = co_await socks5::ReadFull(c, port)) co_return err;
  r.port = static_cast<uint16_t>(GetUint(port));
  co_return r;
}

nc::Task<Result<ServerResponse>> ReadServerResponse(nc::Conn& c) {
  ServerResponse r;
  uint8_t fixed[7];
  if (Error err = co_await ReadFixedAndText(c, fixed, r.message)) co_return err;
  r.ok = fixed[0] == 1;
  r.udp_session_id = static_cast<uint32_t>(GetUint(std::span(fixed).subspan(1, 4)));
  co_return r;
}

std::vector<uint8_t> PackUdpMessage(const UdpMessage& m) {
  std::vector<uint8_t> out;
  out.reserve(m.Size());
  PutUint(out, m.session_id, 4);
  PutText(out, m.host);
  PutUint(out, m.port, 2);
  PutUint(out, m.msg_id, 2);
  out.push_back(m.frag_id);
  out.push_back(m.frag_count);
  PutUint(out, m.data.size(), 2);
  out.insert(out.end(), m.data.begin(), m.data.end());
  return out;
}

Result<UdpMessage> UnpackUdpMessage(std::span<const uint8_t> datagram) {
  HyCursor c{datagram};
  UdpMessage m;
  m.session_id = static_cast<uint32_t>(c.Uint(4));
  auto host = c.Bytes(c.Uint(2));
  m.host.assign(host.begin(), host.end());
  m.port = static_cast<uint16_t>(c.Uint(2));
  m.msg_id = static_cast<uint16_t>(c.Uint(2));
  m.frag_id = static_cast<uint8_t>(c.Uint(1));
  m.frag_count = static_cast<uint8_t>(c.Uint(1));
  const uint64_t length = c.Uint(2);
  if (c.short_read) return Error::New("EOF");
  if (c.rest.size() != length) return Error::New("invalid data length");
  m.data.assign(c.rest.begin(), c.rest.end());
  return m;
}

Result<std::vector<UdpMessage>> FragmentUdpMessage(const UdpMessage& m, size_t max_size,
                                                   uint16_t msg_id) {
  if (m.Size() <= max_size) return std::vector<UdpMessage>{m};
  if (max_size <= m.HeaderSize())
    return Error::New("hysteria: UDP message header does not fit a datagram");
  const size_t room = max_size - m.HeaderSize();
  const size_t count = (m.data.size() + room - 1) / room;
  if (count > 255) return Error::New("hysteria: UDP packet needs more than 255 fragments");
  std::vector<UdpMessage> out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    UdpMessage f;
    f.session_id = m.session_id;
    f.host = m.host;
    f.port = m.port;
    f.msg_id = msg_id;
    f.frag_id = static_cast<uint8_t>(i);
    f.frag_count = static_cast<uint8_t>(count);
    const size_t end = std::min(m.data.size(), (i + 1) * room);
    f.data.assign(m.data.begin() + static_cast<std::ptrdiff_t>(i * room),
                  m.data.begin() + static_cast<std::ptrdiff_t>(end));
    out.push_back(std::move(f));
  }
  return out;
}

std::optional<UdpMessage> Defragger::Feed(UdpMessage m) {
  if (m.frag_count <= 1) return m;
  if (m.frag_id >= m.frag_count) return std::nullopt;
  if (m.msg_id != msg_id_ || frags_.empty()) {
    msg_id_ = m.msg_id;
    frags_.assign(m.frag_count, std::nullopt);
    const uint8_t slot = m.frag_id;
    frags_[slot] = std::move(m);
    count_ = 1;
    return std::nullopt;
  }
  if (m.frag_id >= frags_.size() || frags_[m.frag_id]) return std::nullopt;
  const uint8_t slot = m.frag_id;
  frags_[slot] = std::move(m);
  if (++count_ < frags_.size()) return std::nullopt;
  UdpMessage whole;
  const UdpMessage& last = *frags_[slot];
  whole.session_id = last.session_id;
  whole.host = last.host;
  whole.port = last.port;
  whole.msg_id = last.msg_id;
  for (auto& f : frags_)
    whole.data.insert(whole.data.end(), f->data.begin(), f->data.end());
  frags_.clear();
  count_ = 0;
  return whole;
}

std::string JoinHostPort(std::string_view host, uint16_t port) {
  std::string out;
  if (host.find(':') != std::string_view::npos)
    out = "[" + std::string(host) + "]";
  else
    out = std::string(host);
  return out + ":" + std::to_string(port);
}

Result<std::pair<std::string, uint16_t>> SplitHostPort(std::string_view text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos)
    return Error::New("address " + std::string(text) + ": missing port in address");
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  else if (host.find(':') != std::string_view::npos)
    return Error::New("address " + std::string(text) + ": too many colons in address");
  const std::string_view port = text.substr(colon + 1);
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535)
    return Error::New("invalid port: " + std::string(port));
  return std::pair<std::string, uint16_t>(std::string(host), static_cast<uint16_t>(value));
}

}  // namespace tarsel::transport::hysteria
