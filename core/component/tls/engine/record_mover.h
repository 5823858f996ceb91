#pragma once
// The relay's bulk loops of a connection on the engine's records, client or server side, between
// TCP sockets: the records received at once are opened into one block and written on in one
// call, and what one read gives is sealed and sent in one call. The sockets are driven directly
// while they have bytes or room (ReadySocket); a deadline hands the rest to plain reads and
// writes through the connection, which keep to it.
#include <span>

#include "common/net/conn/conn.h"
#include "common/net/conn/copy.h"
#include "common/net/conn/ready_socket.h"
#include "component/tls/engine/record_buffer.h"

namespace tarsel::component::tls::engine {

// What the loops need of the connection.
class RecordMoverSide {
 public:
  virtual ~RecordMoverSide() = default;
  // Application data of the records already received, into `p`; never waits for the stream
  // below, stops at a failure or the end.
  virtual common::net::conn::Task<size_t> OpenHeld(std::span<uint8_t> p) = 0;
  // Where bytes read from the socket go, and that `r` was read there.
  virtual std::span<uint8_t> ReceiveRoom() = 0;
  virtual void ReceivedIntoRoom(const common::net::conn::IoResult& r) = 0;
  // Opened bytes not handed out yet, or a whole record (or a header no peer may send) held.
  virtual bool HoldsMore() = 0;
  // The failure that ended the reads or writes (empty while none), and whether the peer ended
  // its stream.
  virtual Error MoveFailure() = 0;
  virtual bool PeerEnded() = 0;
  // Seals `data` as application data records and sends them, through `out` when it is ready.
  virtual common::net::conn::Task<Error> SealAndSend(std::span<const uint8_t> data,
                                                     common::net::conn::ReadySocket& out) = 0;
};

// Writes everything `tls` (the connection `side` belongs to) reads from the socket `from` into
// the socket `to` (dst) until the peer ends the stream (success) or a failure.
common::net::conn::Task<common::net::conn::CopyResult> MoveOpened(
    RecordMoverSide& side, common::net::conn::Conn& tls, common::net::conn::TcpConn& from,
    common::net::conn::Conn& dst, common::net::conn::TcpConn& to,
    common::net::conn::ByteCounter& moved);

// Seals everything the socket `from` (src) gives through `tls` into the socket `to` until src
// ends (success) or fails.
common::net::conn::Task<common::net::conn::CopyResult> MoveSealed(
    RecordMoverSide& side, common::net::conn::Conn& tls, common::net::conn::Conn& src,
    common::net::conn::TcpConn& from, common::net::conn::TcpConn& to,
    common::net::conn::ByteCounter& moved);

// The block the loops read into and the fallback's: plaintext moved at once.
inline constexpr size_t kMoveBlock = 64 * 1024;
// The most records' bytes a connection keeps for its next write: those of the largest block
// the loops move.
inline constexpr size_t kKeptSending = 256 * 1024;

}  // namespace tarsel::component::tls::engine
