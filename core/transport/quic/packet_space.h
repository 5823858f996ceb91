#pragma once
// One packet number space (Initial, Handshake, application data): its keys, the numbers
// received and still to acknowledge, the packets sent and not yet acknowledged or lost, and
// the CRYPTO byte streams of its encryption level.
#include <map>
#include <optional>
#include <vector>

#include "component/quic_wire/packet_protection.h"
#include "transport/quic/congestion.h"
#include "transport/quic/range_set.h"
#include "transport/quic/receive_buffer.h"
#include "transport/quic/send_buffer.h"

namespace tarsel::transport::quic {

// The wire primitives shared with the sniffer (component/quic_wire) are this transport's own.
using namespace ::tarsel::component::quic_wire;

enum SpaceId { kSpaceInitial = 0, kSpaceHandshake = 1, kSpaceApplication = 2, kSpaceCount = 3 };

// What a sent packet carried that must go out again if it is lost, or be released once it is
// acknowledged.
struct SentItem {
  enum class Kind {
    kCrypto,
    kStream,
    kMaxData,
    kMaxStreamData,
    kMaxStreamsBidi,
    kMaxStreamsUni,
    kHandshakeDone,
    kResetStream,
    kStopSending,
    kPathResponse,  // answers one challenge: never sent again
    kPathChallenge,
    kNewConnectionId,
  };
  Kind kind;
  uint64_t stream_id = 0;
  uint64_t offset = 0;
  uint64_t length = 0;
  bool fin = false;
};

struct SentPacket {
  Clock::time_point time;
  size_t size = 0;
  bool ack_eliciting = false;
  bool in_flight = false;
  bool early = false;  // a 0-RTT packet
  std::vector<SentItem> items;
};

struct PacketSpace {
  std::optional<PacketProtection> read;
  std::optional<PacketProtection> write;
  bool discarded = false;

  // Receiving.
  int64_t largest_received = -1;
  Clock::time_point largest_received_time;
  RangeSet received;
  bool ack_pending = false;
  int unacked_eliciting = 0;  // ack-eliciting packets received since our last ACK
  Clock::time_point ack_deadline;

  // Sending.
  uint64_t next_packet_number = 0;
  int64_t largest_acked = -1;
  std::map<uint64_t, SentPacket> sent;
  Clock::time_point last_eliciting_sent;
  std::optional<Clock::time_point> loss_time;
  int probes_pending = 0;

  SendBuffer crypto_send;
  ReceiveBuffer crypto_receive;
};

}  // namespace tarsel::transport::quic
