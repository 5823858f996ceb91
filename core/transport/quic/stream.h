#pragma once
// One QUIC stream's state inside its connection: the two byte-stream halves and their
// flow-control limits. Client-opened streams have even IDs, server-opened odd ones; bit 1
// marks a unidirectional stream.
#include <cstdint>
#include <optional>

#include "transport/quic/receive_buffer.h"
#include "transport/quic/send_buffer.h"
#include "transport/quic/transport_parameters.h"

namespace tarsel::transport::quic {

inline bool IsUnidirectional(uint64_t id) {
  return (id & 2) != 0;
}
inline bool IsClientInitiated(uint64_t id) {
  return (id & 1) == 0;
}

struct Stream {
  uint64_t id = 0;
  bool can_send = true;
  bool can_receive = true;

  SendBuffer send;
  uint64_t send_limit = 0;             // the peer's MAX_STREAM_DATA
  std::optional<uint64_t> reset_sent;  // our RESET_STREAM code
  bool reset_pending = false;

  ReceiveBuffer receive;
  uint64_t receive_window = 0;
  uint64_t receive_limit = 0;  // what we announced
  bool max_stream_data_pending = false;
  std::optional<uint64_t> reset_received;  // the peer's RESET_STREAM code
  std::optional<uint64_t> stop_sending_pending;

  bool SendDone() const { return !can_send || send.AllAcked() || reset_sent.has_value(); }
  bool ReceiveDone() const {
    return !can_receive || receive.Finished() || reset_received.has_value();
  }
};

}  // namespace tarsel::transport::quic
