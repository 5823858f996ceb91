#include "transport/sudoku/obfs/httpmask/request_head.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "common/net/conn/errors.h"
#include "common/unicode/lower.h"
#include "transport/sudoku/obfs/sudoku/words.h"

namespace tarsel::transport::sudoku::obfs::httpmask {

namespace conn = common::net::conn;
using sudoku::TrimSpace;

namespace {

constexpr size_t kBodyReaderSize = 32768;
// A chunk size line or trailer line longer than this is no request of ours.
constexpr size_t kMaxChunkLine = 4096;

const Error kUnexpectedEOF = Errorf("unexpected EOF");
const Error kMalformedChunk = Errorf("malformed chunked encoding");

// One line up to and including its line feed; a line that does not fit `most` bytes fails
// with kBufferFull. On failure `line` holds what was read.
conn::Task<Error> ReadLine(common::net::BufferedReader& r, size_t most,
                           std::vector<uint8_t>& line) {
  line.clear();
  for (;;) {
    auto b = co_await r.ReadByte();
    if (!b) co_return b.error();
    line.push_back(*b);
    if (*b == '\n') co_return Error{};
    if (line.size() >= most) co_return common::net::kBufferFull;
  }
}

std::string_view Text(std::span<const uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

std::string_view TrimEOL(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

std::string_view RequestHead::Header(std::string_view lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string_view{} : std::string_view(it->second);
}

conn::Task<RequestHeadRead> ReadRequestHead(common::net::BufferedReader& r) {
  RequestHeadRead out;
  std::vector<uint8_t> line;
  bool first = true;
  for (;;) {
    Error err = co_await ReadLine(r, r.Size(), line);
    if (out.recorded.size() + line.size() > kMaxHeadBytes && !err)
      err = Errorf("http header too large");
    out.recorded.insert(out.recorded.end(), line.begin(), line.end());
    if (err) {
      out.err = err;
      co_return out;
    }
    std::string_view text = TrimEOL(Text(line));
    if (first) {
      first = false;
      // At most three parts split at single blanks; the third keeps any further blanks.
      size_t a = text.find(' ');
      size_t b = a == std::string_view::npos ? a : text.find(' ', a + 1);
      if (b == std::string_view::npos) {
        out.err = Errorf("invalid request line");
        co_return out;
      }
      out.head.method = text.substr(0, a);
      out.head.target = text.substr(a + 1, b - a - 1);
      out.head.proto = text.substr(b + 1);
      continue;
    }
    if (text.empty()) co_return out;
    size_t colon = text.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = common::unicode::ToLower(TrimSpace(text.substr(0, colon)));
    if (name.empty()) continue;
    out.head.headers.emplace(std::move(name), TrimSpace(text.substr(colon + 1)));
  }
}

RequestBodyReader::RequestBodyReader(common::net::BufferedReader& r, Framing framing,
                                     uint64_t length)
    : r_(r), framing_(framing), left_(framing == Framing::kLength ? length : 0) {
  r_.Grow(kBodyReaderSize);
  ended_ = framing == Framing::kLength && length == 0;
}

Result<std::unique_ptr<RequestBodyReader>> RequestBodyReader::New(common::net::BufferedReader& r,
                                                                  const RequestHead& head) {
  std::string coding = common::unicode::ToLower(std::string(head.Header("transfer-encoding")));
  if (coding.find("chunked") != std::string::npos)
    return std::make_unique<RequestBodyReader>(r, Framing::kChunked, 0);
  std::string length_text = TrimSpace(head.Header("content-length"));
  if (length_text.empty()) return std::make_unique<RequestBodyReader>(r, Framing::kUntilClose, 0);
  uint64_t length = 0;
  auto [end, ec] =
      std::from_chars(length_text.data(), length_text.data() + length_text.size(), length);
  if (ec != std::errc() || end != length_text.data() + length_text.size() ||
      length > static_cast<uint64_t>(INT64_MAX))
    return Errorf("invalid content-length");
  return std::make_unique<RequestBodyReader>(r, Framing::kLength, length);
}

// Reads the next chunk size line (and the CRLF that ends the chunk before it); a zero size
// reads the trailer lines and ends the body.
conn::Task<Error> RequestBodyReader::NextChunk() {
  std::vector<uint8_t> line;
  if (in_chunk_) {
    Error err = co_await ReadLine(r_, kMaxChunkLine, line);
    if (err) co_return Is(err, conn::kEOF) ? kUnexpectedEOF : err;
    if (!TrimEOL(Text(line)).empty()) co_return kMalformedChunk;
    in_chunk_ = false;
  }
  Error err = co_await ReadLine(r_, kMaxChunkLine, line);
  if (err) co_return Is(err, conn::kEOF) ? kUnexpectedEOF : err;
  std::string_view size_text = TrimEOL(Text(line));
  size_text = size_text.substr(0, std::min(size_text.find(';'), size_text.size()));
  while (!size_text.empty() && (size_text.back() == ' ' || size_text.back() == '\t'))
    size_text.remove_suffix(1);
  uint64_t size = 0;
  auto [end, ec] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16);
  if (size_text.empty() || ec != std::errc() || end != size_text.data() + size_text.size())
    co_return kMalformedChunk;
  if (size > 0) {
    left_ = size;
    in_chunk_ = true;
    co_return Error{};
  }
  for (;;) {
    err = co_await ReadLine(r_, kMaxChunkLine, line);
    if (err) co_return Is(err, conn::kEOF) ? kUnexpectedEOF : err;
    if (TrimEOL(Text(line)).empty()) break;
  }
  ended_ = true;
  co_return Error{};
}

conn::Task<conn::IoResult> RequestBodyReader::Read(std::span<uint8_t> p) {
  if (p.empty()) co_return conn::IoResult{};
  if (framing_ == Framing::kChunked && !ended_ && left_ == 0) {
    Error err = co_await NextChunk();
    if (err) co_return conn::IoResult{0, err};
  }
  if (ended_) co_return conn::IoResult{0, conn::kEOF};
  if (framing_ != Framing::kUntilClose && p.size() > left_) p = p.first(left_);
  auto r = co_await r_.Read(p);
  if (framing_ == Framing::kUntilClose) co_return r;
  left_ -= r.n;
  if (framing_ == Framing::kLength && left_ == 0) ended_ = true;
  if (r.err && Is(r.err, conn::kEOF)) r.err = kUnexpectedEOF;
  co_return r;
}

conn::Task<Result<std::vector<uint8_t>>> RequestBodyReader::ReadAll(size_t limit) {
  std::vector<uint8_t> out;
  uint8_t block[kBodyReaderSize];
  while (out.size() <= limit) {
    size_t room = std::min(sizeof block, limit + 1 - out.size());
    auto r = co_await Read({block, room});
    out.insert(out.end(), block, block + r.n);
    if (r.err) {
      if (Is(r.err, conn::kEOF)) break;
      co_return r.err;
    }
  }
  co_return out;
}

}  // namespace tarsel::transport::sudoku::obfs::httpmask
