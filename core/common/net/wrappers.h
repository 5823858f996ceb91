#pragma once
// Small stream wrappers: the early connection (the server's response is read on the first
// read, so the request and its early data go out first), the reference-holding connection,
// and a packet connection bound to one peer used as a stream.
#include <functional>
#include <memory>

#include "common/net/conn/layer_conn.h"
#include "common/net/conn/packet_conn.h"
#include "common/net/packet/packet.h"

namespace tarsel::common::net {

// Reads and checks the server's response.
using ResponseFunc = std::function<conn::Task<Error>()>;

class EarlyConn final : public conn::ForwardingConn {
 public:
  EarlyConn(conn::ConnPtr inner, ResponseFunc response);

  // Runs the response check once, on the first call; every call returns its error.
  conn::Task<Error> Response();
  // The response was read and was fine (does not wait).
  bool Success() const { return done_ && !err_; }

  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override;
  conn::Task<Error> ReadBuffer(buf::Buffer& b) override;

  bool ReaderReplaceable() override { return Success(); }
  bool ReaderPossiblyReplaceable() override { return !Success(); }
  bool WriterReplaceable() override { return true; }

 private:
  ResponseFunc response_;
  bool running_ = false;
  bool done_ = false;
  Error err_;
  struct Waiting;
  std::shared_ptr<Waiting> waiting_;
};

conn::ConnPtr NewEarlyConn(conn::ConnPtr c, ResponseFunc response);

// The packet connection wrappers, offered here beside the stream ones.
using packet::NewEnhancePacketConn;
using packet::NewRefPacketConn;
using packet::NewThreadSafePacketConn;

// Keeps `ref` (the client that made the stream) alive as long as the connection and for the
// whole of every call made through it.
conn::ConnPtr NewRefConn(conn::ConnPtr c, std::shared_ptr<const void> ref);

// One datagram per Read and Write, to and from `remote`.
conn::ConnPtr NewBindPacketConn(conn::PacketConnPtr pc, conn::Addr remote);

// A network address with a network name and text of its own (an adapter's name and a
// connection id) over the real one.
inline conn::Addr NewCustomAddr(std::string network, std::string text, conn::Addr raw) {
  return conn::Addr::Custom(std::move(network), std::move(text), std::move(raw));
}

}  // namespace tarsel::common::net
