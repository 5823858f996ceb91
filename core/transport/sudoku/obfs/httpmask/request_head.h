#pragma once
// Reading the first request of a tunnel connection by hand: the head line by line, keeping
// every consumed byte so that a connection that is no tunnel can be replayed exactly to the
// Sudoku handshake or to the fallback; then the request body (chunked, of Content-Length
// bytes, or up to the end of the connection).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/errors.h"
#include "common/net/buffered_reader.h"
#include "common/net/conn/conn.h"

namespace tarsel::transport::sudoku::obfs::httpmask {

// The most a head may take, lines included, and the store its lines are read through.
inline constexpr size_t kMaxHeadBytes = 32768;
inline constexpr size_t kHeadReaderSize = 4096;

struct RequestHead {
  std::string method, target, proto;
  // Lower-case name to the trimmed value of its first occurrence.
  std::map<std::string, std::string, std::less<>> headers;

  // "" when absent.
  std::string_view Header(std::string_view lower_name) const;
};

struct RequestHeadRead {
  RequestHead head;
  // Every byte the head took (on failure, every byte consumed, the failing line included).
  std::vector<uint8_t> recorded;
  Error err;
};

// Fails with "http header too large", "invalid request line", "bufio: buffer full" for a line
// longer than the reader's store, or the read error.
common::net::conn::Task<RequestHeadRead> ReadRequestHead(common::net::BufferedReader& r);

// The body of one request, read from the reader that took its head (grown to 32768 bytes), so
// that body bytes read ahead with the head are not lost.
class RequestBodyReader {
 public:
  enum class Framing { kChunked, kLength, kUntilClose };
  RequestBodyReader(common::net::BufferedReader& r, Framing framing, uint64_t length);

  // Fails with "invalid content-length" for a length that is no non-negative decimal number.
  static Result<std::unique_ptr<RequestBodyReader>> New(common::net::BufferedReader& r,
                                                        const RequestHead& head);

  // Reads at least one body byte, or fails; kEOF once the body ended.
  common::net::conn::Task<common::net::conn::IoResult> Read(std::span<uint8_t> p);
  // Reads the whole body, but no more than `limit` bytes: a longer body returns its first
  // limit + 1 bytes, so that the caller can tell it apart from one of exactly `limit`.
  common::net::conn::Task<Result<std::vector<uint8_t>>> ReadAll(size_t limit);

 private:
  common::net::conn::Task<Error> NextChunk();

  common::net::BufferedReader& r_;
  Framing framing_;
  uint64_t left_;  // bytes left of the body (length) or of the current chunk (chunked)
  bool ended_ = false;
  bool in_chunk_ = false;
};

}  // namespace tarsel::transport::sudoku::obfs::httpmask
