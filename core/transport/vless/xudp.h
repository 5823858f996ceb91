#pragma once
// XUDP: UDP over a VLESS stream opened with the mux command, in the frames of the Mux.Cool
// convention with one session (id 0). Every frame names its datagram's address, so one stream
// carries datagrams for many destinations; the first frame opens the session and may carry a
// global id that lets the server keep the client's UDP mapping across streams.
//
// Frame: metadata length (2, big-endian), metadata, then with the data option a data length (2)
// and the data. Metadata: session id (2), status (1: new, 2: keep, 3: end, 4: keep-alive),
// option (bit 0: data follows; bit 1: error), and for UDP the network byte 2, the port (2),
// the address type (1 IPv4, 2 domain, 3 IPv6) and the address; a new frame ends with the
// 8-byte global id.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/net/conn/conn.h"
#include "common/net/conn/packet_conn.h"
#include "transport/layer/layer_conn.h"

namespace tarsel::transport::vless {

using GlobalID = std::array<uint8_t, 8>;

extern const Error kErrXudpFrame;  // "xudp: malformed frame"

// One client frame: "new" when `first`, "keep" after. Fails for an address that is neither an
// IP endpoint nor a domain address, and for a datagram above 65535 bytes.
Result<std::vector<uint8_t>> EncodeXudpFrame(bool first, const GlobalID& id,
                                             const common::net::conn::Addr& addr,
                                             std::span<const uint8_t> payload);

// Closing it closes the stream.
class XudpPacketConn final : public layer::PacketConnOverStream {
 public:
  // `stream` has the mux request pending or sent; `fallback` is reported for frames that name
  // no address (a server may leave it out of its keep frames).
  XudpPacketConn(common::net::conn::ConnPtr stream, GlobalID id, common::net::conn::Addr fallback)
      : PacketConnOverStream(std::move(stream)), id_(id), fallback_(std::move(fallback)) {}

  // Frames without data are skipped; an end frame gives kEOF. A datagram longer than `p` is
  // cut to it.
  common::net::conn::Task<common::net::conn::ReadFromResult> ReadFrom(
      std::span<uint8_t> p) override;
  common::net::conn::Task<common::net::conn::IoResult> WriteTo(
      std::span<const uint8_t> p, const common::net::conn::Addr& addr) override;

 private:
  GlobalID id_;
  common::net::conn::Addr fallback_;
  bool opened_ = false;  // the "new" frame went out; touched by the writer only
  std::vector<uint8_t> data_;
};

}  // namespace tarsel::transport::vless
