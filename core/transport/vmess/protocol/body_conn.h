#pragma once
// A VMess stream after its request: writes go out as chunks, reads give the payload of the
// chunks that arrive. The client's first write may carry the request header, the server's
// the response header; the client's reader first takes the response header off the stream.
// Reads keep their place between calls, so a read that ends early (a deadline) loses nothing.
// The relay hands whole directions to it (StreamMover): between TCP connections it receives
// into the opener's buffer and opens chunks in place, and reads payloads into the slots of a
// block and seals them there, several chunks per system call either way.
#include <functional>
#include <optional>
#include <vector>

#include "common/net/conn/conn.h"
#include "common/net/conn/copy.h"
#include "common/net/conn/packet_conn.h"
#include "common/net/conn/ready_socket.h"
#include "transport/vmess/protocol/chunk.h"
#include "transport/vmess/protocol/header.h"

namespace tarsel::transport::vmess::protocol {

namespace conn = common::net::conn;

class BodyConn final : public conn::Conn, public conn::StreamMover {
 public:
  // Parses the response header at the start of the raw bytes (client only).
  using Prelude = std::function<std::optional<ResponseParse>(std::span<const uint8_t>)>;
  // Makes the opener once the prelude is done (the legacy aes-128-cfb body continues the
  // header's stream).
  using OpenerMaker = std::function<ChunkOpener()>;

  BodyConn(conn::ConnPtr upstream, ChunkSealer sealer, OpenerMaker opener,
           std::vector<uint8_t> write_prefix, Prelude prelude);
  ~BodyConn() override;

  // Sends the pending header now.
  conn::Task<Error> Flush();
  // Payload of the next chunk, whole (datagram reads).
  conn::Task<Result<std::span<const uint8_t>>> ReadChunk();
  // Writes one datagram as one chunk.
  conn::Task<conn::IoResult> WriteChunk(std::span<const uint8_t> p);

  conn::Executor get_executor() override { return upstream_->get_executor(); }
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override;
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override;
  // Writes the payload of every chunk that arrives to dst until the end chunk or the end of
  // the stream (success) or a failure.
  conn::Task<conn::CopyResult> WriteTo(conn::Conn& dst, conn::ByteCounter& moved) override;
  // Seals everything src gives as chunks until it ends (success) or fails; the end chunk is
  // CloseWrite's.
  conn::Task<conn::CopyResult> ReadFrom(conn::Conn& src, conn::ByteCounter& moved) override;
  Error Close() override { return upstream_->Close(); }
  // Sends the chunk that ends this direction, then half-closes the stream below.
  Error CloseWrite() override;
  conn::Addr LocalAddr() override { return upstream_->LocalAddr(); }
  conn::Addr RemoteAddr() override { return upstream_->RemoteAddr(); }
  Error SetReadDeadline(conn::Deadline t) override { return upstream_->SetReadDeadline(t); }
  Error SetWriteDeadline(conn::Deadline t) override { return upstream_->SetWriteDeadline(t); }
  conn::Conn* Upstream() override { return upstream_.get(); }
  std::optional<bool> NeedHandshake() override;

 private:
  conn::Task<Error> Fill();
  // Reads what the stream below has into `room`.
  conn::Task<conn::IoResult> Receive(std::span<uint8_t> room);
  // Writes the pieces to the stream below, in order (the pending header first).
  conn::Task<conn::IoResult> Send(std::span<const boost::asio::const_buffer> pieces);
  conn::Task<Error> NextChunk();
  // Copies payload already opened, or opens chunks already received, into p from `at` on
  // without waiting for more bytes; returns where p's filled part ends.
  size_t TakeBuffered(std::span<uint8_t> p, size_t at);

  conn::ConnPtr upstream_;
  ChunkSealer sealer_;
  OpenerMaker make_opener_;
  std::optional<ChunkOpener> opener_;
  std::vector<uint8_t> prefix_;
  Prelude prelude_;
  std::vector<uint8_t> raw_;  // bytes read before the prelude was done
  // Payload of the current chunk, inside the opener's buffer (valid until it is fed again).
  std::span<const uint8_t> plain_;
  size_t plain_pos_ = 0;
  bool ended_ = false;
  // What ended a read that had already given bytes: the next read reports it.
  Error read_error_;
  bool write_ended_ = false;
  // Over upstream_ when it is a TCP connection.
  std::optional<conn::ReadySocket> socket_;
  // Chunks sealed by Write, laid end to end.
  common::pool::Slice sealed_;
};

// A datagram connection to one destination over a VMess UDP request: every read names that
// destination, and writes go to it whatever address they name.
class BodyPacketConn final : public conn::PacketConn {
 public:
  BodyPacketConn(std::shared_ptr<BodyConn> body, conn::Addr destination)
      : body_(std::move(body)), destination_(std::move(destination)) {}

  conn::Executor get_executor() override { return body_->get_executor(); }
  conn::Task<conn::ReadFromResult> ReadFrom(std::span<uint8_t> p) override;
  conn::Task<conn::IoResult> WriteTo(std::span<const uint8_t> p, const conn::Addr&) override {
    return body_->WriteChunk(p);
  }
  Error Close() override { return body_->Close(); }
  conn::Addr LocalAddr() override { return body_->LocalAddr(); }
  Error SetReadDeadline(conn::Deadline t) override { return body_->SetReadDeadline(t); }
  Error SetWriteDeadline(conn::Deadline t) override { return body_->SetWriteDeadline(t); }

 private:
  std::shared_ptr<BodyConn> body_;
  conn::Addr destination_;
};

}  // namespace tarsel::transport::vmess::protocol
