#pragma once
// Hysteria2's own messages inside QUIC: the TCP request and response at the start of a
// bidirectional stream, and UDP messages in DATAGRAM frames, split into fragments when a packet
// does not fit one datagram.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"

namespace tarsel::transport::hysteria2 {

namespace nc = common::net::conn;

// The frame type that starts a TCP request stream (HTTP/3 leaves it unassigned).
inline constexpr uint64_t kTcpRequestId = 0x401;
// The status of a successful authentication.
inline constexpr int kStatusAuthOk = 233;

// Limits both sides hold the peer to.
inline constexpr size_t kMaxAddressLength = 2048;
inline constexpr size_t kMaxMessageLength = 2048;
inline constexpr size_t kMaxPaddingLength = 4096;

// Random padding text of a random length in [min, max).
std::string RandomPadding(size_t min, size_t max);

// Request id, address and padding.
std::vector<uint8_t> EncodeTcpRequest(std::string_view address, std::string_view padding);
// Status (0 ok, 1 error), message and padding.
std::vector<uint8_t> EncodeTcpResponse(bool ok, std::string_view message, std::string_view padding);

// Reads one QUIC variable-length integer from a stream.
nc::Task<Result<uint64_t>> ReadVarint(nc::Conn& c);
// The rest of a TCP request whose id has been read: the address (padding skipped).
nc::Task<Result<std::string>> ReadTcpRequestAddress(nc::Conn& c);
// The server's response: empty when it accepted, else an error with its message.
nc::Task<Error> ReadTcpResponse(nc::Conn& c);

struct UdpMessage {
  uint32_t session_id = 0;
  uint16_t packet_id = 0;
  uint8_t fragment_id = 0;
  uint8_t fragment_count = 1;
  std::string address;
  std::vector<uint8_t> payload;

  // Header size of this message (everything but the payload).
  size_t HeaderSize() const;
};

std::vector<uint8_t> EncodeUdpMessage(const UdpMessage& m);
// Fails on a truncated header, an address over the limit, or a fragment id not below the
// count.
Result<UdpMessage> ParseUdpMessage(std::span<const uint8_t> data);

// `m` as messages of at most `max_size` bytes each: itself when it fits, else fragments with
// ids 0..n-1 sharing its packet id. Empty when even one payload byte per fragment would not fit
// or more than 255 fragments would be needed (the packet is then dropped).
std::vector<UdpMessage> FragmentUdpMessage(const UdpMessage& m, size_t max_size);

// Joins the fragments of one session's packets. Only the newest packet is held (a fragment of
// another packet drops the one in progress), so memory stays bounded by one packet.
class FragmentAssembler {
 public:
  // The whole packet once its last missing fragment arrived; nothing before.
  std::optional<UdpMessage> Feed(UdpMessage m);

 private:
  uint16_t packet_id_ = 0;
  uint8_t count_ = 0;
  uint8_t received_ = 0;
  size_t size_ = 0;
  std::vector<std::optional<UdpMessage>> parts_;
};

}  // namespace tarsel::transport::hysteria2
