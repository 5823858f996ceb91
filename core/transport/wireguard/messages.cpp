/*
 * Converts the four message kinds between structs and little-endian wire bytes. A handshake
 * message goes through ForEachField, which hands its fields in wire order to a FieldReader or
 * FieldWriter that moves its own pointer along. The Parse functions check type, reserved bytes and
 * size through HasType and then call the Read functions, which check the size alone. Transport
 * messages have only their fixed header handled here, and their sealed part is left to the caller.
 */
#include "transport/wireguard/messages.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

namespace tarsel::transport::wireguard {
namespace {

// Built byte by byte, so neither alignment nor the machine's byte order matters: 01 02 00 00 gives
// 1 + 2 * 256 = 513. Each byte is widened before the shift, since a large top byte shifted as a
// plain int would not fit.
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

// Each handshake message's fields after the header, in wire order, given to `f` one by one:
// the one list both the reader and the writer follow.
template <class M, class F>
void ForEachField(M& m, F&& f) {
  using Message = std::remove_const_t<M>;
  // The fields and the 4-byte header must add up to the size in TypeAndSize, as nothing checks
  // bounds on the way. For an initiation that is 4 + 4 + 32 + 48 + 28 + 16 + 16 = 148.
  if constexpr (std::is_same_v<Message, Initiation>) {
    f(m.sender);
    f(m.ephemeral);
    f(m.encrypted_static);
    f(m.encrypted_timestamp);
    f(m.mac1);
    f(m.mac2);
  } else if constexpr (std::is_same_v<Message, Response>) {
    f(m.sender);
    f(m.receiver);
    f(m.ephemeral);
    f(m.encrypted_nothing);
    f(m.mac1);
    f(m.mac2);
  } else {
    // Makes a new message type without a branch here fail to compile instead of being treated as a
    // cookie reply.
    static_assert(std::is_same_v<Message, CookieReply>);
    f(m.receiver);
    f(m.nonce);
    f(m.encrypted_cookie);
  }
}

// Each handshake message's type and size.
template <class M>
constexpr std::pair<MessageType, size_t> TypeAndSize() {
  if constexpr (std::is_same_v<M, Initiation>) {
    return {kInitiation, kInitiationSize};
  } else if constexpr (std::is_same_v<M, Response>) {
    return {kResponse, kResponseSize};
  } else {
    static_assert(std::is_same_v<M, CookieReply>);
    return {kCookieReply, kCookieReplySize};
  }
}

// Does no bounds check of its own; the caller must have compared the buffer's size with the
// message's first.
struct FieldReader {
  const uint8_t* p;
  void operator()(uint32_t& v) {
    v = Load32(p);
    p += 4;
  }
  template <size_t N>
  void operator()(std::array<uint8_t, N>& to) {
    std::memcpy(to.data(), p, N);
    p += N;
  }
};

struct FieldWriter {
  uint8_t* p;
  void operator()(uint32_t v) {
    Store32(p, v);
    p += 4;
  }
  template <size_t N>
  void operator()(const std::array<uint8_t, N>& from) {
    std::memcpy(p, from.data(), N);
    p += N;
  }
};

bool HasType(std::span<const uint8_t> d, MessageType type, size_t size, bool exact) {
  // The size test comes first because the next line reads four bytes; the sizes passed in are all
  // larger than that.
  if (exact ? d.size() != size : d.size() < size) return false;
  return d[0] == type && d[1] == 0 && d[2] == 0 && d[3] == 0;
}

// Takes the pointer by reference and leaves it on the first field after the header.
void PutHeader(uint8_t*& p, MessageType type) {
  p[0] = type;
  p[1] = p[2] = p[3] = 0;
  p += 4;
}

template <class M>
std::array<uint8_t, TypeAndSize<M>().second> WriteHandshake(const M& m) {
  std::array<uint8_t, TypeAndSize<M>().second> out;
  uint8_t* p = out.data();
  PutHeader(p, TypeAndSize<M>().first);
  // The writer is a temporary, but ForEachField calls it through one named reference, so its
  // pointer keeps advancing from field to field.
  ForEachField(m, FieldWriter{p});
  return out;
}

}  // namespace

// The type byte differs in each test, so at most one can match. Handshake messages need their
// exact size, while transport data needs at least 16 + 16 = 32 bytes, a header and the tag of an
// empty packet.
std::optional<MessageType> ClassifyMessage(std::span<const uint8_t> d) {
  if (HasType(d, kInitiation, kInitiationSize, true)) return kInitiation;
  if (HasType(d, kResponse, kResponseSize, true)) return kResponse;
  if (HasType(d, kCookieReply, kCookieReplySize, true)) return kCookieReply;
  if (HasType(d, kTransport, kMinTransportSize, false)) return kTransport;
  return std::nullopt;
}

template <class M>
std::optional<M> ParseHandshake(std::span<const uint8_t> d) {
  if (!HasType(d, TypeAndSize<M>().first, TypeAndSize<M>().second, true)) return std::nullopt;
  return ReadHandshake<M>(d);
}

template <class M>
std::optional<M> ReadHandshake(std::span<const uint8_t> d) {
  if (d.size() != TypeAndSize<M>().second) return std::nullopt;
  M m;
  ForEachField(m, FieldReader{d.data() + 4});
  return m;
}

std::array<uint8_t, kInitiationSize> Serialize(const Initiation& m) {
  return WriteHandshake(m);
}

std::array<uint8_t, kResponseSize> Serialize(const Response& m) {
  return WriteHandshake(m);
}

std::array<uint8_t, kCookieReplySize> Serialize(const CookieReply& m) {
  return WriteHandshake(m);
}

// The templates are defined in this source file, so other files can link only against the
// instantiations listed here. A new message type needs its own two lines.
template std::optional<Initiation> ParseHandshake(std::span<const uint8_t>);
template std::optional<Response> ParseHandshake(std::span<const uint8_t>);
template std::optional<CookieReply> ParseHandshake(std::span<const uint8_t>);
template std::optional<Initiation> ReadHandshake(std::span<const uint8_t>);
template std::optional<Response> ReadHandshake(std::span<const uint8_t>);
template std::optional<CookieReply> ReadHandshake(std::span<const uint8_t>);

std::optional<TransportHeader> ParseTransportHeader(std::span<const uint8_t> d) {
  if (!HasType(d, kTransport, kMinTransportSize, false)) return std::nullopt;
  return ReadTransportHeader(d);
}

std::optional<TransportHeader> ReadTransportHeader(std::span<const uint8_t> d) {
  if (d.size() < kMinTransportSize) return std::nullopt;
  // The receiver fills bytes 4 to 7 and the counter bytes 8 to 15. The first four bytes are not
  // looked at.
  return TransportHeader{Load32(d.data() + 4), Load64(d.data() + 8)};
}

// The caller must provide at least 16 writable bytes at `out`.
void WriteTransportHeader(const TransportHeader& h, uint8_t* out) {
  uint8_t* p = out;
  PutHeader(p, kTransport);
  Store32(p, h.receiver);
  // PutHeader has already moved `p` to byte 4, so the counter lands at byte 8.
  Store64(p + 4, h.counter);
}

}  // namespace tarsel::transport::wireguard
