#include "transport/hysteria2/frame.h"

#include <openssl/rand.h>

#include <algorithm>

#include "transport/quic/wire.h"

namespace tarsel::transport::hysteria2 {

namespace quic = transport::quic;

namespace {

uint32_t RandomBelow(uint32_t n) {
  uint32_t r = 0;
  RAND_bytes(reinterpret_cast<uint8_t*>(&r), sizeof r);
  return n == 0 ? 0 : r % n;
}

void AppendText(std::vector<uint8_t>& out, std::string_view s) {
  quic::AppendVarint(out, s.size());
  out.insert(out.end(), s.begin(), s.end());
}

nc::Task<Error> ReadExactly(nc::Conn& c, std::span<uint8_t> p) {
  size_t got = 0;
  while (got < p.size()) {
    nc::IoResult r = co_await c.Read(p.subspan(got));
    got += r.n;
    if (r.err && got < p.size())
      co_return Is(r.err, nc::kEOF) ? Error::New("unexpected EOF") : r.err;
  }
  co_return Error{};
}

// A varint-prefixed text of at most `limit` bytes.
nc::Task<Result<std::string>> ReadText(nc::Conn& c, size_t limit, const char* what) {
  auto n = co_await ReadVarint(c);
  if (!n) co_return n.error();
  if (*n > limit) co_return Error::New(std::string("hysteria2: ") + what + " too long");
  std::string s(*n, '\0');
  if (Error err = co_await ReadExactly(
          c, std::span<uint8_t>(reinterpret_cast<uint8_t*>(s.data()), s.size())))
    co_return err;
  co_return s;
}

}  // namespace

std::string RandomPadding(size_t min, size_t max) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const size_t n = min + RandomBelow(static_cast<uint32_t>(max - min));
  std::string s(n, 'a');
  for (char& ch : s)
    ch = kLetters[RandomBelow(sizeof kLetters - 1)];
  return s;
}

std::vector<uint8_t> EncodeTcpRequest(std::string_view address, std::string_view padding) {
  std::vector<uint8_t> out;
  quic::AppendVarint(out, kTcpRequestId);
  AppendText(out, address);
  AppendText(out, padding);
  return out;
}

std::vector<uint8_t> EncodeTcpResponse(bool ok, std::string_view message,
                                       std::string_view padding) {
  std::vector<uint8_t> out{static_cast<uint8_t>(ok ? 0 : 1)};
  AppendText(out, message);
  AppendText(out, padding);
  return out;
}

nc::Task<Result<uint64_t>> ReadVarint(nc::Conn& c) {
  uint8_t first[1];
  if (Error err = co_await ReadExactly(c, first)) co_return err;
  const size_t length = size_t{1} << (first[0] >> 6);
  uint8_t rest[8];
  if (length > 1) {
    if (Error err = co_await ReadExactly(c, std::span<uint8_t>(rest, length - 1))) co_return err;
  }
  uint64_t v = first[0] & 0x3f;
  for (size_t i = 0; i + 1 < length; ++i)
    v = (v << 8) | rest[i];
  co_return v;
}

nc::Task<Result<std::string>> ReadTcpRequestAddress(nc::Conn& c) {
  auto address = co_await ReadText(c, kMaxAddressLength, "address");
  if (!address) co_return address.error();
  auto padding = co_await ReadText(c, kMaxPaddingLength, "padding");
  if (!padding) co_return padding.error();
  co_return *address;
}

nc::Task<Error> ReadTcpResponse(nc::Conn& c) {
  uint8_t status[1];
  if (Error err = co_await ReadExactly(c, status)) co_return err;
  auto message = co_await ReadText(c, kMaxMessageLength, "message");
  if (!message) co_return message.error();
  auto padding = co_await ReadText(c, kMaxPaddingLength, "padding");
  if (!padding) co_return padding.error();
  if (status[0] != 0) co_return Error::New("hysteria2: connect error: " + *message);
  co_return Error{};
}

size_t UdpMessage::HeaderSize() const {
  return 4 + 2 + 1 + 1 + quic::VarintLength(address.size()) + address.size();
}

std::vector<uint8_t> EncodeUdpMessage(const UdpMessage& m) {
  std::vector<uint8_t> out;
  out.reserve(m.HeaderSize() + m.payload.size());
  quic::AppendUint32(out, m.session_id);
  out.push_back(static_cast<uint8_t>(m.packet_id >> 8));
  out.push_back(static_cast<uint8_t>(m.packet_id));
  out.push_back(m.fragment_id);
  out.push_back(m.fragment_count);
  AppendText(out, m.address);
  out.insert(out.end(), m.payload.begin(), m.payload.end());
  return out;
}

Result<UdpMessage> ParseUdpMessage(std::span<const uint8_t> data) {
  quic::WireReader r(data);
  UdpMessage m;
  uint8_t hi = 0, lo = 0;
  uint64_t address_length = 0;
  std::span<const uint8_t> address;
  if (!r.Uint32(m.session_id) || !r.Byte(hi) || !r.Byte(lo) || !r.Byte(m.fragment_id) ||
      !r.Byte(m.fragment_count) || !r.Varint(address_length))
    return Error::New("hysteria2: short UDP message");
  if (address_length > kMaxAddressLength) return Error::New("hysteria2: UDP address too long");
  if (!r.Bytes(address_length, address)) return Error::New("hysteria2: short UDP message");
  if (m.fragment_count == 0 || m.fragment_id >= m.fragment_count)
    return Error::New("hysteria2: bad UDP fragment");
  m.packet_id = static_cast<uint16_t>((hi << 8) | lo);
  m.address.assign(address.begin(), address.end());
  m.payload.assign(data.begin() + static_cast<std::ptrdiff_t>(r.Position()), data.end());
  return m;
}

std::vector<UdpMessage> FragmentUdpMessage(const UdpMessage& m, size_t max_size) {
  const size_t header = m.HeaderSize();
  if (header + m.payload.size() <= max_size) {
    UdpMessage whole = m;
    whole.fragment_id = 0;
    whole.fragment_count = 1;
    return {whole};
  }
  if (max_size <= header) return {};
  const size_t room = max_size - header;
  const size_t count = (m.payload.size() + room - 1) / room;
  if (count > 255) return {};
  std::vector<UdpMessage> out;
  for (size_t i = 0; i < count; ++i) {
    UdpMessage f;
    f.session_id = m.session_id;
    f.packet_id = m.packet_id;
    f.fragment_id = static_cast<uint8_t>(i);
    f.fragment_count = static_cast<uint8_t>(count);
    f.address = m.address;
    const size_t start = i * room;
    const size_t end = std::min(m.payload.size(), start + room);
    f.payload.assign(m.payload.begin() + static_cast<std::ptrdiff_t>(start),
                     m.payload.begin() + static_cast<std::ptrdiff_t>(end));
    out.push_back(std::move(f));
  }
  return out;
}

std::optional<UdpMessage> FragmentAssembler::Feed(UdpMessage m) {
  if (m.fragment_count <= 1) return m;
  if (m.fragment_id >= m.fragment_count) return std::nullopt;
  if (parts_.empty() || m.packet_id != packet_id_ || m.fragment_count != count_) {
    packet_id_ = m.packet_id;
    count_ = m.fragment_count;
    received_ = 0;
    size_ = 0;
    parts_.assign(count_, std::nullopt);
  }
  auto& slot = parts_[m.fragment_id];
  if (slot) return std::nullopt;  // a duplicate
  size_ += m.payload.size();
  slot = std::move(m);
  if (++received_ < count_) return std::nullopt;
  UdpMessage whole = std::move(*parts_[0]);
  whole.fragment_id = 0;
  whole.fragment_count = 1;
  whole.payload.reserve(size_);
  for (size_t i = 1; i < parts_.size(); ++i)
    whole.payload.insert(whole.payload.end(), parts_[i]->payload.begin(), parts_[i]->payload.end());
  parts_.clear();
  return whole;
}

}  // namespace tarsel::transport::hysteria2
