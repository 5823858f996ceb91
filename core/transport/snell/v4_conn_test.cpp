/*
 * Checks the version-4 framing from both sides. Frames written by V4Conn are taken apart by
 * SplitFrames, and frames built by HandFrame, including malformed ones, are fed to a V4Conn
 * reader. Both helpers do the sealing, nonce steps and layout themselves, so a mistake shared by
 * V4Conn's reader and writer would still show. The padding functions are tested directly at the
 * end.
 */
#include "transport/snell/v4_conn.h"

#include <gtest/gtest.h>

#include <bit>
#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"
#include "transport/shadowsocks/shadowaead/stream.h"
#include "transport/snell/cipher.h"

namespace tarsel::transport::snell {
namespace {

using shadowsocks::crypto::MemoryConn;

const std::vector<uint8_t> kV4Psk = {'p', 's', 'k'};

std::vector<uint8_t> V4Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  // i * 13 alone repeats every 256 bytes; the i / 253 term breaks that (v[0] is 0, v[256] is 1),
  // so a block out of place is noticed.
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<uint8_t>(i * 13 + i / 253);
  return v;
}

// Opens the frames of one direction's wire bytes by hand: {padding, payload length} each.
struct WireFrame {
  size_t padding;
  size_t payload;
};
std::vector<WireFrame> SplitFrames(const std::vector<uint8_t>& wire) {
  std::vector<WireFrame> frames;
  auto aead = V4Aead(kV4Psk, std::span(wire).first(16));
  EXPECT_TRUE(aead.ok());
  std::array<uint8_t, 12> nonce{};
  auto step = [&nonce] {
    for (uint8_t& b : nonce)
      if (++b != 0) return;
  };
  // The salt takes the first 16 bytes; the first sealed header follows it.
  size_t at = 16;
  while (at < wire.size()) {
    uint8_t plain[7];
    EXPECT_FALSE((*aead)->Open(plain, nonce, std::span(wire).subspan(at, 23)));
    step();
    const size_t p = static_cast<size_t>(plain[3] << 8 | plain[4]);
    const size_t n = static_cast<size_t>(plain[5] << 8 | plain[6]);
    frames.push_back({p, n});
    // Padding and payload are skipped unopened. With p = 300 and n = 1105 this moves 23 + 300 +
    // 1121 = 1444 bytes, and the nonce still has to step past the payload.
    at += 23 + p + (n ? n + 16 : 0);
    if (n) step();
  }
  // Lengths that did not add up would leave the position past the end of the wire.
  EXPECT_EQ(at, wire.size());
  return frames;
}

// A hand-made stream of one frame with the given header plaintext and payload.
std::vector<uint8_t> HandFrame(std::array<uint8_t, 7> head, std::vector<uint8_t> payload,
                               bool tamper = false) {
  std::vector<uint8_t> wire(16, 0x33);
  auto aead = V4Aead(kV4Psk, std::span(wire).first(16));
  std::array<uint8_t, 12> nonce{};
  std::vector<uint8_t> sealed(23);
  (*aead)->Seal(sealed.data(), nonce, head);
  wire.insert(wire.end(), sealed.begin(), sealed.end());
  // Equals one Step from zero: the header used nonce 0 and the payload takes the next.
  nonce[0] = 1;
  // Only the padding length is taken from the header. The payload length in it is not compared
  // with the payload given, so a case can announce a size that does not follow.
  const size_t p = static_cast<size_t>(head[3] << 8 | head[4]);
  std::vector<uint8_t> padding(p, 0xA5);
  std::vector<uint8_t> body;
  if (!payload.empty()) {
    body.resize(payload.size() + 16);
    (*aead)->Seal(body.data(), nonce, payload);
    if (tamper) body[0] ^= 1;
  }
  // The writer's swap, repeated by hand: even positions below the shorter of padding and sealed
  // payload.
  for (size_t j = 0; j < std::min(padding.size(), body.size()); j += 2)
    std::swap(padding[j], body[j]);
  wire.insert(wire.end(), padding.begin(), padding.end());
  wire.insert(wire.end(), body.begin(), body.end());
  return wire;
}

// Drops the last n bytes; n must not exceed the size of v.
std::vector<uint8_t> Cut(std::vector<uint8_t> v, size_t n) {
  v.resize(v.size() - n);
  return v;
}

TEST(SnellV4, FirstWriteCarriesSaltPaddingAndGrowingFrames) {
  boost::asio::io_context ioc;
  auto sink = std::make_shared<MemoryConn>(ioc, std::vector<uint8_t>{});
  V4Conn w(sink, kV4Psk);
  // 3000 bytes make exactly two frames for any padding drawn. With p = 300 the first carries 1105
  // and the second the other 1895, below its limit of 2526.
  const auto data = V4Pattern(3000);
  auto r = common::net::conn::RunTask(ioc, w.Write(data));
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.n, 3000u);
  const auto second = V4Pattern(20000);
  ASSERT_FALSE(common::net::conn::RunTask(ioc, w.Write(second)).err);

  const auto frames = SplitFrames(sink->Written());
  ASSERT_GE(frames.size(), 3u);
  const size_t p = frames[0].padding;
  EXPECT_GE(p, 256u);
  EXPECT_LE(p, 511u);
  EXPECT_EQ(frames[0].payload, 1405 - p);  // the first frame fills 1460 bytes on the wire
  EXPECT_EQ(frames[1].padding, 0u);
  EXPECT_EQ(frames[1].payload, 3000 - (1405 - p));
  // The next frame's limit is 1421 above the previous limit, up to 16383.
  EXPECT_EQ(frames[2].payload, std::min<size_t>(1405 - p + 2 * 1421, 16383));
  ASSERT_EQ(sink->writes.size(), frames.size());  // one write per frame

  auto wire = sink->Written();
  // The same wire is read back with three read sizes, from single bytes up to more than the whole
  // stream, so the result must not depend on how it arrives.
  for (size_t read_size : {size_t{1}, size_t{7}, size_t{1 << 20}}) {
    SCOPED_TRACE(read_size);
    auto source = std::make_shared<MemoryConn>(ioc, wire, read_size);
    V4Conn reader(source, kV4Psk);
    std::vector<uint8_t> got;
    // Smaller than the fourth frame (5668 - p, at least 5157 bytes), so some frames need more than
    // one Read and the leftover in pending_ is exercised.
    std::vector<uint8_t> buf(5000);
    for (;;) {
      auto rr = common::net::conn::RunTask(ioc, reader.Read(buf));
      got.insert(got.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(rr.n));
      if (rr.err) {
        // The stream ends between frames, which must give a plain EOF and not the unexpected one.
        EXPECT_EQ(rr.err, common::net::conn::kEOF);
        break;
      }
    }
    std::vector<uint8_t> want = data;
    want.insert(want.end(), second.begin(), second.end());
    EXPECT_EQ(got, want);
  }
}

TEST(SnellV4, EmptyWriteIsTheZeroChunk) {
  boost::asio::io_context ioc;
  auto sink = std::make_shared<MemoryConn>(ioc, std::vector<uint8_t>{});
  V4Conn w(sink, kV4Psk);
  ASSERT_FALSE(common::net::conn::RunTask(ioc, w.Write({})).err);
  // Salt and one sealed header: no padding, although this is the first frame.
  ASSERT_EQ(sink->Written().size(), 16u + 23u);
  V4Conn reader(std::make_shared<MemoryConn>(ioc, sink->Written()), kV4Psk);
  std::vector<uint8_t> buf(16);
  EXPECT_EQ(common::net::conn::RunTask(ioc, reader.Read(buf)).err,
            shadowsocks::shadowaead::kZeroChunk);
}

TEST(SnellV4, PacketFrames) {
  boost::asio::io_context ioc;
  auto sink = std::make_shared<MemoryConn>(ioc, std::vector<uint8_t>{});
  V4Conn w(sink, kV4Psk);
  // One byte over the limit must fail before anything, even the salt, reaches the sink.
  auto big = common::net::conn::RunTask(ioc, w.WritePacketFrame(std::vector<uint8_t>(16384)));
  EXPECT_EQ(big.err.text(), "snell v4 frame too large");
  EXPECT_TRUE(sink->writes.empty());
  const auto d = V4Pattern(16383);
  ASSERT_FALSE(common::net::conn::RunTask(ioc, w.WritePacketFrame(d)).err);
  ASSERT_FALSE(common::net::conn::RunTask(ioc, w.WritePacketFrame(d)).err);
  const auto frames = SplitFrames(sink->Written());
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].payload, 16383u);
  EXPECT_GE(frames[0].padding, 256u);
  // The salt went out with the first datagram, so the second has no padding.
  EXPECT_EQ(frames[1].padding, 0u);
  V4Conn reader(std::make_shared<MemoryConn>(ioc, sink->Written()), kV4Psk);
  // Larger than a frame, so a reader that joined two datagrams would return more than 16383 bytes.
  std::vector<uint8_t> buf(20000);
  auto r = common::net::conn::RunTask(ioc, reader.Read(buf));
  EXPECT_EQ(r.n, 16383u);  // one read, one datagram
}

TEST(SnellV4, ReaderChecksFrames) {
  struct Case {
    const char* name;
    std::vector<uint8_t> wire;
    std::string want;  // payload text, or the error text
  };
  // The size cases use 0x4000 = 16384, one above the limit. Padding of 40 outruns the 18 sealed
  // bytes of "ok", so the swap must stop at the shorter side; padding of 1 swaps a single byte.
  // Cutting 3 of those 18 bytes ends the stream inside the body.
  const Case cases[] = {
      {"ignored bytes set", HandFrame({4, 9, 9, 0, 0, 0, 2}, {'o', 'k'}), "ok"},
      {"padding before payload", HandFrame({4, 0, 0, 0, 1, 0, 2}, {'o', 'k'}), "ok"},
      {"padding longer than payload", HandFrame({4, 0, 0, 0, 40, 0, 2}, {'o', 'k'}), "ok"},
      {"wrong kind", HandFrame({5, 0, 0, 0, 0, 0, 2}, {'o', 'k'}), "snell v4 invalid frame header"},
      {"zero chunk with padding", HandFrame({4, 0, 0, 0, 3, 0, 0}, {}),
       "snell v4 zero chunk with padding"},
      {"payload too large", HandFrame({4, 0, 0, 0, 0, 0x40, 0}, {}), "snell v4 frame too large"},
      {"padding too large", HandFrame({4, 0, 0, 0x40, 0, 0, 1}, {}), "snell v4 frame too large"},
      {"tampered payload", HandFrame({4, 0, 0, 0, 0, 0, 2}, {'o', 'k'}, true), "authentication"},
      {"cut payload", Cut(HandFrame({4, 0, 0, 0, 0, 0, 2}, {'o', 'k'}), 3), "unexpected EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context ioc;
    V4Conn reader(std::make_shared<MemoryConn>(ioc, c.wire), kV4Psk);
    std::vector<uint8_t> buf(16);
    auto r = common::net::conn::RunTask(ioc, reader.Read(buf));
    if (r.err)
      EXPECT_NE(r.err.text().find(c.want), std::string::npos) << r.err.text();
    else
      EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.n)), c.want);
  }
}

TEST(SnellV4, PaddingLeansAwayFromAnEvenShareOfOnes) {
  struct Case {
    const char* name;
    size_t ones_bytes;  // of 200 sealed bytes, the rest zero
    double lo, hi;      // share of ones over payload and padding; lo > hi: random padding
  };
  // 80 bytes of 0xFF give 640 ones to 960 zeros, a ratio of 0.67, so the target ratio is 1.6 to
  // 1.7. 110 bytes give 880 to 720, or 1.22, and the target drops to 0.4 to 0.5. A ratio t is a
  // share of t / (1 + t). 60 bytes give 0.43, outside the steered range.
  const Case cases[] = {
      {"40% ones", 80, 1.6 / 2.6, 1.7 / 2.7},
      {"30% ones", 60, 1, 0},
      {"55% ones", 110, 0.4 / 1.4, 0.5 / 1.5},
  };
  const size_t p = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> sealed(200, 0);
    std::fill_n(sealed.begin(), c.ones_bytes, 0xFF);
    auto padding = MakeV4Padding(sealed, p);
    ASSERT_TRUE(padding.ok());
    ASSERT_EQ(padding->size(), p);
    // Random padding has no fixed share of ones, so its size is all that is checked.
    if (c.lo > c.hi) continue;
    size_t ones = c.ones_bytes * 8;
    for (uint8_t b : *padding)
      ones += static_cast<size_t>(std::popcount(b));
    const double bits = 8.0 * (200 + p);
    const double share = static_cast<double>(ones) / bits;
    // The bit count is truncated to a whole number, which can put the share up to one bit below
    // the bound.
    EXPECT_GE(share, c.lo - 1 / bits);
    EXPECT_LT(share, c.hi);
  }
  EXPECT_TRUE(MakeV4Padding(std::vector<uint8_t>(8, 0), 0)->empty());
  // Two bytes have 16 bits, so 17 ones cannot fit; 0 and 16 below are the extremes that can.
  EXPECT_EQ(MakeV4BitCountPadding(2, 17).error().text(), "snell v4 invalid padding bit count");
  for (size_t k : {size_t{0}, size_t{5}, size_t{16}}) {
    auto b = MakeV4BitCountPadding(2, k);
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(static_cast<size_t>(std::popcount((*b)[0]) + std::popcount((*b)[1])), k);
  }
}

}  // namespace
}  // namespace tarsel::transport::snell
