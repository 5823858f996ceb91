#pragma once
// UDP over TCP on a Sudoku connection: after the start message both directions carry datagram
// frames: address length (2 bytes), payload length (2), the address in the address codec's
// layout, the payload. From the client the address is the destination, from the server the
// answer's source.
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/layer_conn.h"
#include "common/net/conn/packet_conn.h"

namespace tarsel::transport::sudoku {

namespace conn = common::net::conn;

// One frame in one write, so that over the record layer a datagram is one record.
conn::Task<Error> WriteDatagram(conn::Conn& c, std::string_view address,
                                std::span<const uint8_t> payload);

struct Datagram {
  std::string address;
  std::vector<uint8_t> payload;
};
conn::Task<Result<Datagram>> ReadDatagram(conn::Conn& c);

class UoTPacketConn final : public conn::PacketConnOverStream {
 public:
  // The client takes only IP sources (a domain source is skipped); the server takes domain
  // destinations too.
  enum class Side { kClient, kServer };

  UoTPacketConn(conn::ConnPtr c, Side side) : PacketConnOverStream(std::move(c)), side_(side) {}

  conn::Task<conn::ReadFromResult> ReadFrom(std::span<uint8_t> p) override;
  conn::Task<conn::IoResult> WriteTo(std::span<const uint8_t> p, const conn::Addr& addr) override;

 private:
  Side side_;
};

}  // namespace tarsel::transport::sudoku
