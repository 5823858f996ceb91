#include "transport/gun/frame.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <cstring>

#include "common/net/conn/errors.h"
#include "common/net/conn/run_for_test.h"
#include "transport/gun/conn.h"

namespace tarsel::transport::gun {
namespace {
using common::net::conn::IoResult;
using common::net::conn::kEOF;
using common::net::conn::Task;

// Bytes handed out in pieces of at most `piece` bytes.
class MemorySource final : public component::http2::BodyReader {
 public:
  MemorySource(std::vector<uint8_t> bytes, size_t piece)
      : bytes_(std::move(bytes)), piece_(piece) {}
  Task<IoResult> Read(std::span<uint8_t> p) override {
    if (at_ == bytes_.size()) co_return IoResult{0, kEOF};
    size_t n = std::min({p.size(), piece_, bytes_.size() - at_});
    std::memcpy(p.data(), bytes_.data() + at_, n);
    at_ += n;
    co_return IoResult{n, {}};
  }

 private:
  std::vector<uint8_t> bytes_;
  size_t piece_;
  size_t at_ = 0;
};

std::vector<uint8_t> Message(const std::string& payload) {
  std::vector<uint8_t> out(kMaxHeader + payload.size());
  size_t n = PutHeader(out, payload.size());
  std::memcpy(out.data() + n, payload.data(), payload.size());
  out.resize(n + payload.size());
  return out;
}

TEST(GunFrame, HeadersAndPaths) {
  EXPECT_EQ(Message(""), (std::vector<uint8_t>{0, 0, 0, 0, 2, 0x0A, 0}));
  auto big = Message(std::string(300, 'x'));
  EXPECT_EQ(std::vector<uint8_t>(big.begin(), big.begin() + 8),
            (std::vector<uint8_t>{0, 0, 0, 1, 0x2F, 0x0A, 0xAC, 0x02}));
  const std::pair<uint64_t, size_t> lengths[] = {
      {0, 1}, {127, 1}, {128, 2}, {16383, 2}, {16384, 3}, {(1ull << 63) - 1, 9}, {1ull << 63, 10}};
  for (const auto& [n, len] : lengths)
    EXPECT_EQ(UVarintLen(n), len) << n;
  const std::pair<std::string, std::string> paths[] = {
      {"GunService", "/GunService/Tun"}, {"abc", "/abc/Tun"}, {"/x/y", "/x/y"}};
  for (const auto& [name, path] : paths)
    EXPECT_EQ(ServiceNameToPath(name), path);
}

struct ReadCase {
  std::string name;
  std::vector<uint8_t> stream;
  // Payload pieces expected in order, then the final error text ("EOF" for a clean end).
  std::vector<std::string> pieces;
  std::string end;
};

TEST(GunFrame, ReaderDeliversPayloadsWithinMessagesAndEndsCleanlyOrNot) {
  auto concat = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts)
      out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  std::string long_payload(300, 'a');
  long_payload[299] = 'z';
  auto cut_in_varint = Message(long_payload);
  cut_in_varint.resize(7);
  const ReadCase cases[] = {
      {"300 bytes in reads of at most 100, never two messages in one read",
       concat({Message(long_payload), Message("next")}),
       {std::string(100, 'a'), std::string(100, 'a'), std::string(99, 'a') + "z", "next"},
       "EOF"},
      {"an empty message is skipped", concat({Message(""), Message("after")}), {"after"}, "EOF"},
      {"end after 3 header bytes is a clean end", concat({Message("x"), {0, 0, 0}}), {"x"}, "EOF"},
      {"end inside the varint", cut_in_varint, {}, "invalid length"},
      {"varint longer than 10 bytes",
       {0, 0, 0, 0, 12, 0x0A, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01},
       {},
       "invalid length"},
  };
  for (size_t piece : {size_t{1}, size_t{4096}}) {
    for (const auto& c : cases) {
      boost::asio::io_context ioc;
      MemorySource source(c.stream, piece);
      FrameReader reader;
      std::vector<std::string> got;
      std::string end = common::net::conn::RunTask(ioc, [&]() -> Task<std::string> {
        std::vector<uint8_t> buf(100);
        for (;;) {
          auto r = co_await reader.Read(source, buf);
          if (r.n > 0) got.emplace_back(buf.begin(), buf.begin() + static_cast<long>(r.n));
          if (r.err) co_return Is(r.err, kEOF) ? std::string("EOF") : r.err.text();
        }
      }());
      // A source that hands out single bytes gives single-byte reads; the bytes are the same.
      auto joined = [](const std::vector<std::string>& v) {
        std::string all;
        for (const auto& x : v)
          all += x;
        return all;
      };
      if (piece == 1)
        EXPECT_EQ(joined(got), joined(c.pieces)) << c.name;
      else
        EXPECT_EQ(got, c.pieces) << c.name;
      EXPECT_EQ(end, c.end) << c.name << " piece " << piece;
    }
  }
}

}  // namespace
}  // namespace tarsel::transport::gun
