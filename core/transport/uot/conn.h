#pragma once
// Conn: datagrams framed inside a stream (see protocol.h), as a packet connection.
#include <vector>

#include "common/net/conn/packet_conn.h"
#include "transport/layer/layer_conn.h"
#include "transport/uot/protocol.h"

namespace tarsel::transport::uot {

class Conn final : public layer::PacketConnOverStream {
 public:
  // Frames datagrams over a stream whose request (if any) is already settled: version 1, or
  // either side of version 2 after the request. With request.is_connect the frames carry no
  // address and every datagram belongs to request.destination.
  Conn(conn::ConnPtr stream, Request request);

  // A datagram longer than p is cut to p; the stream stays in step.
  conn::Task<conn::ReadFromResult> ReadFrom(std::span<uint8_t> p) override;
  // The whole datagram in a pooled buffer of its size.
  conn::Task<conn::PacketRead> WaitReadFrom() override;
  conn::Task<conn::IoResult> WriteTo(std::span<const uint8_t> p, const conn::Addr& addr) override;

 private:
  friend conn::PacketConnPtr NewLazyConn(conn::ConnPtr stream, Request request);

  struct Header {
    conn::Addr addr;
    size_t length = 0;
    Error err;
  };
  conn::Task<Header> ReadHeader();
  // Reads and drops n bytes.
  conn::Task<Error> Discard(size_t n);

  Request request_;
  // Version 2 client: the encoded request, sent in front of the first datagram.
  std::vector<uint8_t> pending_request_;
  Error request_err_;
};

// Version 1 client (and server): every datagram carries its address.
conn::PacketConnPtr NewConn(conn::ConnPtr stream);
// Version 2 client: the request (connect flag and destination) goes out together with the
// first datagram; a destination that cannot be encoded fails every write.
conn::PacketConnPtr NewLazyConn(conn::ConnPtr stream, Request request);

// Datagrams above this length cannot be framed.
inline constexpr size_t kMaxPayload = 65535;
// A datagram longer than kMaxPayload, or a destination that cannot be framed.
extern const Error kPacketTooLarge;

}  // namespace tarsel::transport::uot
