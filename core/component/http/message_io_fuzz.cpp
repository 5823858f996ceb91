// A hostile peer for the HTTP/1 reader: its bytes are read at once, a byte a read, and in
// pieces of the sizes the input chooses. The reader must never trip Beast's parser (a
// partial message shown to it again too short asserts), and every cut must give the same
// messages as the whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "component/http/message_io.h"
#include "component/http/split_peer_for_test.h"

namespace {

namespace conn = tarsel::common::net::conn;
namespace http = tarsel::component::http;
using conn::Task;

// The messages read whole (fields and body), and whether the stream then failed.
struct Outcome {
  std::vector<std::string> messages;
  bool failed = false;
  bool operator==(const Outcome&) const = default;
};

template <bool isRequest>
Task<Outcome> ReadAll(conn::ConnPtr c, size_t block_size) {
  Outcome out;
  http::MessageReader in(std::move(c));
  std::vector<uint8_t> block(block_size);
  // Keep-alive: messages follow each other on the stream.
  for (int i = 0; i < 4; ++i) {
    http::Parser<isRequest> parser;
    parser.body_limit(boost::none);
    tarsel::Error err = co_await in.ReadHeader(parser);
    if (Is(err, conn::kEOF)) break;
    if (err) {
      out.failed = true;
      break;
    }
    std::string text;
    for (const auto& field : parser.get())
      text += std::string(field.name_string()) + ":" + std::string(field.value()) + "\n";
    http::BodyReader<isRequest> body(in, parser);
    for (;;) {
      conn::IoResult r = co_await body.Read(block);
      text.append(reinterpret_cast<const char*>(block.data()), r.n);
      if (Is(r.err, conn::kEOF)) break;
      if (r.err) {
        out.failed = true;
        break;
      }
    }
    // How much of a failing body came out before the fault depends on the cuts.
    if (out.failed) break;
    out.messages.push_back(std::move(text));
    if (!parser.keep_alive()) break;
  }
  co_return out;
}

Outcome Read(bool request, std::vector<std::string> pieces, size_t block_size) {
  return http::testing::ReadFromPieces(std::move(pieces), [&](conn::ConnPtr c) {
    return request ? ReadAll<true>(std::move(c), block_size)
                   : ReadAll<false>(std::move(c), block_size);
  });
}

}  // namespace

// Input: a flags byte (requests or answers, the body block size), a byte of piece sizes, then
// the peer's bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool request = data[0] & 1;
  const size_t block_size = 1 + (data[0] >> 1);
  const uint8_t sizes = data[1];
  const std::string bytes(reinterpret_cast<const char*>(data + 2), size - 2);

  std::vector<std::string> each_byte;
  for (char ch : bytes)
    each_byte.emplace_back(1, ch);
  std::vector<std::string> chosen;
  for (size_t at = 0, i = 0; at < bytes.size(); ++i) {
    const size_t n = 1 + ((sizes >> (i % 8)) & 7);
    chosen.push_back(bytes.substr(at, n));
    at += n;
  }

  const Outcome whole = Read(request, {bytes}, block_size);
  if (!(Read(request, each_byte, block_size) == whole)) __builtin_trap();
  if (!(Read(request, chosen, block_size) == whole)) __builtin_trap();
  return 0;
}
