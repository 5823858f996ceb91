#pragma once
// The encrypted stream format, one direction at a time: a salt, then chunks of at most 16383
// payload bytes, each a sealed 2-byte big-endian length followed by the sealed payload. Every
// seal and open moves the direction's nonce on by one (a little-endian counter from zero).
//
// Reader and Writer hold the AEAD of one direction; the connection (conn.h) makes them after
// the salt has been read or written. Each keeps one pooled block for its whole life: the Reader
// reads whole chunks into it and the Writer seals chunks into it, several per write.
#include <array>
#include <cstdint>
#include <optional>

#include "common/crypto/aead.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/copy.h"
#include "common/net/conn/ready_socket.h"
#include "common/pool/allocator.h"

namespace tarsel::transport::shadowsocks::shadowaead {

namespace conn = common::net::conn;
namespace pool = common::pool;

inline constexpr size_t kPayloadSizeMask = 0x3FFF;  // 16383

// A chunk of length 0 was read. Snell sends one on purpose to end a request.
extern const Error kZeroChunk;

// A nonce counter: NonceSize bytes of a 32-byte array, incremented little-endian.
class Nonce {
 public:
  explicit Nonce(size_t size) : size_(size) {}
  std::span<const uint8_t> Bytes() const { return {bytes_.data(), size_}; }
  void Increment() {
    for (size_t i = 0; i < size_; ++i)
      if (++bytes_[i] != 0) return;
  }

 private:
  std::array<uint8_t, 32> bytes_{};
  size_t size_;
};

// What each direction holds besides its buffers: the socket below when it is a TCP
// connection, the AEAD, its nonce and tag length.
class ChunkAead {
 public:
  ChunkAead(const ChunkAead&) = delete;
  ChunkAead& operator=(const ChunkAead&) = delete;

  // For formats that seal or open a header with the same AEAD first (Shadowsocks 2022): the
  // nonce starts after `count` of them.
  void SkipNonces(size_t count) {
    for (size_t i = 0; i < count; ++i)
      nonce_.Increment();
  }

 protected:
  ChunkAead(conn::Conn& below, common::crypto::AeadPtr aead);
  ~ChunkAead() = default;

  std::optional<conn::ReadySocket> socket_;
  common::crypto::AeadPtr aead_;
  Nonce nonce_;
  size_t tag_;
};

class Reader : public ChunkAead {
 public:
  Reader(conn::Conn& source, common::crypto::AeadPtr aead);
  ~Reader();

  // The next chunk's length came in a header: its sealed payload comes next.
  void ExpectPayload(size_t len) { chunk_len_ = len; }
  // Lengths use all 16 bits (payloads up to 65535 bytes) instead of the classic 14.
  void UseFullLength() { length_mask_ = 0xFFFF; }

  // Decrypted bytes of one or more chunks (never waits for a second chunk); kZeroChunk for a
  // chunk of length 0, kEOF when the source ends at a chunk boundary, kUnexpectedEOF inside
  // one, kAuthFailed for a forged or damaged chunk (the stream is unusable afterwards).
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p);
  // Opens every whole chunk received, in place, and writes their payloads to dst in one write,
  // until the source ends (success) or fails (the errors of Read; kZeroChunk too). `moved` is
  // told the bytes of each write.
  conn::Task<conn::CopyResult> WriteTo(conn::Conn& dst, conn::ByteCounter& moved);

 private:
  // Makes at least `need` received bytes available; `at_boundary` says whether an end of the
  // source with nothing buffered is a clean end.
  conn::Task<Error> Fill(size_t need, bool at_boundary);
  // Opens the length of the next chunk from the buffered bytes.
  Error OpenLength();
  size_t Buffered() const { return end_ - start_; }
  // Moves the buffered ciphertext to the front of a fresh bulk-sized block.
  void MoveToBulkBlock();

  // Reads what the source has into the free room of rx_.
  conn::Task<conn::IoResult> Receive();

  conn::Conn& source_;
  size_t length_mask_ = kPayloadSizeMask;
  // Received ciphertext not yet opened: rx_[start_, end_).
  pool::Slice rx_;
  size_t start_ = 0;
  size_t end_ = 0;
  // Opened plaintext not yet delivered: rx_[pending_, pending_end_), before start_.
  size_t pending_ = 0;
  size_t pending_end_ = 0;
  // Payload length of a chunk whose length has been opened but whose payload has not.
  std::optional<size_t> chunk_len_;
  // A zero chunk was opened behind payload that this read delivered.
  bool zero_seen_ = false;
  // The last read from the socket filled all the free room.
  bool last_receive_full_ = false;
};

class Writer : public ChunkAead {
 public:
  Writer(conn::Conn& sink, common::crypto::AeadPtr aead);
  ~Writer();

  // Seals p as chunks of at most 16383 bytes, several chunks per write to the sink; an empty
  // p sends the zero chunk. The count is of payload bytes whose chunks were written whole.
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p);
  // Seals and writes everything src gives until it ends; an empty read sends nothing (a
  // zero-length chunk would end the stream at the peer). End of src is success. From a TCP
  // connection one read fills the payloads of several chunks, which are sealed in place and
  // written at once. `moved` is told the payload bytes of each write.
  conn::Task<conn::CopyResult> ReadFrom(conn::Conn& src, conn::ByteCounter& moved);

 private:
  // Seals p (at most 16383 bytes) as one chunk at out; returns the chunk's length.
  size_t SealChunk(uint8_t* out, std::span<const uint8_t> p);
  void SealChunkInPlace(uint8_t* chunk, size_t n);
  // Writes the first n bytes of the block.
  conn::Task<conn::IoResult> Send(size_t n);
  uint8_t* Block();

  conn::Conn& sink_;
  pool::Slice block_;
};

}  // namespace tarsel::transport::shadowsocks::shadowaead
