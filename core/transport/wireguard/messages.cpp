#include "transport/wireguard/messages.h"

#include <algorithm>
#include <cstring>

namespace tarsel::transport::wireguard {
namespace {

uint32_t Load32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t Load64(const uint8_t* p) {
  return uint64_t(Load32(p)) | uint64_t(Load32(p + 4)) << 32;
}

void Store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void Store64(uint8_t* p, uint64_t v) {
  Store32(p, static_cast<uint32_t>(v));
  Store32(p + 4, static_cast<uint32_t>(v >> 32));
}

template <size_t N>
void Take(std::array<uint8_t, N>& to, const uint8_t*& p) {
  std::memcpy(to.data(), p, N);
  p += N;
}

template <size_t N>
void Put(uint8_t*& p, const std::array<uint8_t, N>& from) {
  std::memcpy(p, from.data(), N);
  p += N;
}

bool HasType(std::span<const uint8_t> d, MessageType type, size_t size, bool exact) {
  if (exact ? d.size() != size : d.size() < size) return false;
  return d[0] == type && d[1] == 0 && d[2] == 0 && d[3] == 0;
}

void PutHeader(uint8_t*& p, MessageType type) {
  p[0] = type;
  p[1] = p[2] = p[3] = 0;
  p += 4;
}

}  // namespace

std::optional<MessageType> ClassifyMessage(std::span<const uint8_t> d) {
  if (HasType(d, kInitiation, kInitiationSize, true)) return kInitiation;
  if (HasType(d, kResponse, kResponseSize, true)) return kResponse;
  if (HasType(d, kCookieReply, kCookieReplySize, true)) return kCookieReply;
  if (HasType(d, kTransport, kMinTransportSize, false)) return kTransport;
  return std::nullopt;
}

std::optional<Initiation> ParseInitiation(std::span<const uint8_t> d) {
  if (!HasType(d, kInitiation, kInitiationSize, true)) return std::nullopt;
  return ReadInitiation(d);
}

std::optional<Initiation> ReadInitiation(std::span<const uint8_t> d) {
  if (d.size() != kInitiationSize) return std::nullopt;
  Initiation m;
  const uint8_t* p = d.data() + 4;
  m.sender = Load32(p);
  p += 4;
  Take(m.ephemeral, p);
  Take(m.encrypted_static, p);
  Take(m.encrypted_timestamp, p);
  Take(m.mac1, p);
  Take(m.mac2, p);
  return m;
}

std::optional<Response> ParseResponse(std::span<const uint8_t> d) {
  if (!HasType(d, kResponse, kResponseSize, true)) return std::nullopt;
  return ReadResponse(d);
}

std::optional<Response> ReadResponse(std::span<const uint8_t> d) {
  if (d.size() != kResponseSize) return std::nullopt;
  Response m;
  const uint8_t* p = d.data() + 4;
  m.sender = Load32(p);
  m.receiver = Load32(p + 4);
  p += 8;
  Take(m.ephemeral, p);
  Take(m.encrypted_nothing, p);
  Take(m.mac1, p);
  Take(m.mac2, p);
  return m;
}

std::optional<CookieReply> ParseCookieReply(std::span<const uint8_t> d) {
  if (!HasType(d, kCookieReply, kCookieReplySize, true)) return std::nullopt;
  return ReadCookieReply(d);
}

std::optional<CookieReply> ReadCookieReply(std::span<const uint8_t> d) {
  if (d.size() != kCookieReplySize) return std::nullopt;
  CookieReply m;
  const uint8_t* p = d.data() + 4;
  m.receiver = Load32(p);
  p += 4;
  Take(m.nonce, p);
  Take(m.encrypted_cookie, p);
  return m;
}

std::optional<TransportHeader> ParseTransportHeader(std::span<const uint8_t> d) {
  if (!HasType(d, kTransport, kMinTransportSize, false)) return std::nullopt;
  return ReadTransportHeader(d);
}

std::optional<TransportHeader> ReadTransportHeader(std::span<const uint8_t> d) {
  if (d.size() < kMinTransportSize) return std::nullopt;
  return TransportHeader{Load32(d.data() + 4), Load64(d.data() + 8)};
}

std::array<uint8_t, kInitiationSize> Serialize(const Initiation& m) {
  std::array<uint8_t, kInitiationSize> out;
  uint8_t* p = out.data();
  PutHeader(p, kInitiation);
  Store32(p, m.sender);
  p += 4;
  Put(p, m.ephemeral);
  Put(p, m.encrypted_static);
  Put(p, m.encrypted_timestamp);
  Put(p, m.mac1);
  Put(p, m.mac2);
  return out;
}

std::array<uint8_t, kResponseSize> Serialize(const Response& m) {
  std::array<uint8_t, kResponseSize> out;
  uint8_t* p = out.data();
  PutHeader(p, kResponse);
  Store32(p, m.sender);
  Store32(p + 4, m.receiver);
  p += 8;
  Put(p, m.ephemeral);
  Put(p, m.encrypted_nothing);
  Put(p, m.mac1);
  Put(p, m.mac2);
  return out;
}

std::array<uint8_t, kCookieReplySize> Serialize(const CookieReply& m) {
  std::array<uint8_t, kCookieReplySize> out;
  uint8_t* p = out.data();
  PutHeader(p, kCookieReply);
  Store32(p, m.receiver);
  p += 4;
  Put(p, m.nonce);
  Put(p, m.encrypted_cookie);
  return out;
}

void WriteTransportHeader(const TransportHeader& h, uint8_t* out) {
  uint8_t* p = out;
  PutHeader(p, kTransport);
  Store32(p, h.receiver);
  Store64(p + 4, h.counter);
}

}  // namespace tarsel::transport::wireguard
