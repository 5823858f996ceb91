#include "transport/sudoku/obfs/sudoku/conn.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "transport/sudoku/obfs/sudoku/encode.h"
#include "transport/sudoku/obfs/sudoku/memory_conn_for_test.h"
#include "transport/sudoku/obfs/sudoku/packed_conn.h"

namespace tarsel::transport::sudoku::obfs::sudoku {
namespace {

using fakes::MemoryConn;

TablePtr TableOf(const std::string& type, const std::string& pattern = "") {
  auto t = NewTableWithCustom("conn-test-key", type, pattern);
  EXPECT_TRUE(t) << t.error().text();
  return *t;
}

std::vector<uint8_t> Sample(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<uint8_t>(i * 131 + 7);
  return v;
}

// Everything `reader` delivers until the end, read `read_size` bytes at a time.
conn::Task<std::vector<uint8_t>> ReadAll(conn::Conn& reader, size_t read_size, Error* end) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> buf(read_size);
  for (;;) {
    auto r = co_await reader.Read(buf);
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.n));
    if (r.err) {
      *end = r.err;
      co_return out;
    }
  }
}

class CodecTest : public ::testing::Test {
 protected:
  boost::asio::io_context ioc;
  conn::Executor ex = ioc.get_executor();

  // Wire bytes of one write through a writer made by `make` over a recording connection.
  template <class Make>
  std::vector<uint8_t> Encode(Make make, std::span<const uint8_t> data) {
    auto sink = std::make_shared<MemoryConn>(ex);
    auto w = make(sink);
    auto r = conn::RunTask(ioc, w->Write(data));
    EXPECT_FALSE(r.err);
    EXPECT_EQ(r.n, data.size());
    return sink->Written();
  }

  std::vector<uint8_t> Decode(conn::ConnPtr reader, size_t read_size, Error* end) {
    return conn::RunTask(ioc, ReadAll(*reader, read_size, end));
  }
};

TEST_F(CodecTest, PaddingBoundsFixTheWireSize) {
  auto t = TableOf("prefer_entropy");
  auto data = Sample(300);
  struct Case {
    int min, max;
    size_t wire;  // 0: anything in between
  } cases[] = {{0, 0, 4 * 300}, {100, 100, 9 * 300 + 1}, {250, -5, 9 * 300 + 1}, {-5, 0, 4 * 300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.min) + " " + std::to_string(c.max));
    auto wire = Encode(
        [&](conn::ConnPtr s) { return std::make_shared<Conn>(s, t, c.min, c.max, false); }, data);
    EXPECT_EQ(wire.size(), c.wire);
    if (c.max == 0) {
      for (uint8_t b : wire)
        ASSERT_TRUE(t->layout.IsHint(b));
    } else {
      // Full padding: a padding byte before every hint, one more in front of every byte's set
      // and one at the end.
      for (size_t i = 0; i + 1 < wire.size(); i += 9) {
        ASSERT_FALSE(t->layout.IsHint(wire[i]));
        for (size_t k = 1; k < 9; ++k)
          ASSERT_EQ(t->layout.IsHint(wire[i + k]), k % 2 == 0);
      }
      EXPECT_FALSE(t->layout.IsHint(wire.back()));
    }
  }
  // Minimum 30, maximum 10: the maximum is raised, the threshold is exactly 30 %.
  SudokuRand rng(1);
  EXPECT_EQ(PickPaddingThreshold(rng, 30, 10), uint64_t{30} * (uint64_t{1} << 31) / 50);
  EXPECT_EQ(PickPaddingThreshold(rng, 100, 100), kAlwaysPad);
}

TEST_F(CodecTest, RoundTripsOverEveryLayoutAndSplit) {
  auto data = Sample(5000);
  struct Case {
    std::string type, pattern;
    int min, max;
    size_t chunk, read_size;
  } cases[] = {
      {"prefer_entropy", "", 10, 30, SIZE_MAX, 65536},
      {"prefer_ascii", "", 0, 100, 1, 7},
      {"prefer_entropy", "xpxvvpvv", 50, 50, 3, 1},
      {"prefer_entropy", "vvpxvpxv", 0, 0, 5, 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.pattern);
    auto t = TableOf(c.type, c.pattern);
    auto wire = Encode(
        [&](conn::ConnPtr s) { return std::make_shared<Conn>(s, t, c.min, c.max, false); }, data);
    // Stray bytes that are no hint (not only pool bytes) are skipped wherever they stand.
    std::vector<uint8_t> noisy;
    for (size_t i = 0; i < wire.size(); ++i) {
      noisy.push_back(wire[i]);
      if (i % 97 == 0) {
        for (int b = 0; b < 256; ++b) {
          if (!t->layout.IsHint(uint8_t(b))) {
            noisy.push_back(uint8_t(b));
            break;
          }
        }
      }
    }
    auto reader =
        std::make_shared<Conn>(std::make_shared<MemoryConn>(ex, noisy, c.chunk), t, 0, 0, false);
    Error end;
    EXPECT_EQ(Decode(reader, c.read_size, &end), data);
    EXPECT_TRUE(Is(end, conn::kEOF)) << end.text();
  }
}

TEST_F(CodecTest, MapMissAndPartialGroupAtTheEnd) {
  auto t = TableOf("prefer_entropy");
  // Four hints naming cell 0 four times are no hint set.
  uint8_t h = t->layout.HintByte(1, 0);
  std::vector<uint8_t> bad{h, h, h, h};
  auto reader = std::make_shared<Conn>(std::make_shared<MemoryConn>(ex, bad), t, 0, 0, false);
  Error end;
  EXPECT_TRUE(Decode(reader, 16, &end).empty());
  EXPECT_EQ(end, kMapMiss);

  auto wire =
      Encode([&](conn::ConnPtr s) { return std::make_shared<Conn>(s, t, 0, 0, false); }, Sample(3));
  wire.resize(wire.size() - 2);  // half of the last byte's hints
  reader = std::make_shared<Conn>(std::make_shared<MemoryConn>(ex, wire), t, 0, 0, false);
  EXPECT_EQ(Decode(reader, 1, &end), (std::vector<uint8_t>{Sample(3)[0], Sample(3)[1]}));
  EXPECT_TRUE(Is(end, conn::kEOF));
}

TEST_F(CodecTest, RecordsRawBytesUntilStopped) {
  auto t = TableOf("prefer_ascii");
  auto wire = Encode([&](conn::ConnPtr s) { return std::make_shared<Conn>(s, t, 20, 40, false); },
                     Sample(64));
  auto reader = std::make_shared<Conn>(std::make_shared<MemoryConn>(ex, wire, 10), t, 0, 0, true);
  std::vector<uint8_t> buf(8);
  auto r = conn::RunTask(ioc, reader->Read(buf));
  ASSERT_FALSE(r.err);
  auto recorded = reader->GetBufferedAndRecorded();
  ASSERT_FALSE(recorded.empty());
  EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), wire.begin()));
  reader->StopRecording();
  EXPECT_TRUE(reader->GetBufferedAndRecorded().empty());
  Error end;
  auto rest = Decode(reader, 100, &end);
  EXPECT_TRUE(reader->GetBufferedAndRecorded().empty());
  EXPECT_EQ(r.n + rest.size(), 64u);
}

std::shared_ptr<PackedConn> Packed(conn::ConnPtr s, TablePtr t, int min = 0, int max = 0) {
  return std::make_shared<PackedConn>(std::move(s), std::move(t), min, max);
}

TEST_F(CodecTest, PackedWritesEndOnAByteBoundary) {
  auto t = TableOf("prefer_entropy");
  struct Case {
    size_t n, groups;
    bool marker;
  } cases[] = {{1, 2, true}, {2, 3, true}, {3, 4, false}, {14, 19, true}, {300, 400, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    auto wire = Encode([&](conn::ConnPtr s) { return Packed(s, t); }, Sample(c.n));
    size_t groups = 0;
    for (uint8_t b : wire)
      groups += t->layout.IsHint(b);
    EXPECT_EQ(groups, c.groups);
    // Padding 0 %: the marker is the last byte when bits were left; forced padding only in the
    // first 14 bytes' stretch.
    EXPECT_EQ(wire.back() == t->layout.pad_marker, c.marker);
    EXPECT_EQ(std::count(wire.begin(), wire.end(), t->layout.pad_marker), c.marker ? 1 : 0);
    EXPECT_FALSE(t->layout.IsHint(wire.front()));
  }
}

TEST_F(CodecTest, PackedRoundTripsWriteByWrite) {
  struct Case {
    std::string type, pattern;
    int min, max;
    size_t chunk, read_size;
  } cases[] = {
      {"prefer_entropy", "", 10, 30, SIZE_MAX, 65536},
      {"prefer_ascii", "", 100, 100, 1, 1},
      {"prefer_entropy", "xpxvvpvv", 0, 0, 7, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.pattern);
    auto t = TableOf(c.type, c.pattern);
    auto sink = std::make_shared<MemoryConn>(ex);
    auto w = Packed(sink, t, c.min, c.max);
    std::vector<uint8_t> sent;
    // Writes of 1 and 2 bytes leave spare bits that the marker drops.
    for (size_t n : {1, 1, 2, 3, 100, 5, 65536, 1}) {
      auto data = Sample(n + sent.size() % 5);
      ASSERT_FALSE(conn::RunTask(ioc, w->Write(data)).err);
      sent.insert(sent.end(), data.begin(), data.end());
    }
    auto reader = Packed(std::make_shared<MemoryConn>(ex, sink->Written(), c.chunk), t);
    Error end;
    EXPECT_EQ(Decode(reader, c.read_size, &end), sent);
    EXPECT_TRUE(Is(end, conn::kEOF));
  }
}

TEST_F(CodecTest, PackedReaderTakesHighASCIIBytesByTheirLowBits) {
  auto t = TableOf("prefer_ascii");
  // 0xC0 | 0x10, 0x7F, 0x40 | 0x3F, 0xC0 | 0x00: the groups 0x10, 0x3F, 0x3F, 0x00.
  std::vector<uint8_t> wire{0xD0, 0x7F, 0x7F, 0xC0};
  auto reader = Packed(std::make_shared<MemoryConn>(ex, wire), t);
  Error end;
  EXPECT_EQ(Decode(reader, 16, &end), (std::vector<uint8_t>{0x43, 0xFF, 0xC0}));
}

TEST_F(CodecTest, ServerDownlinkWriterPicksTheCodec) {
  auto t = TableOf("prefer_entropy");
  auto data = Sample(30);
  auto pure =
      Encode([&](conn::ConnPtr s) { return NewServerDownlinkWriter(s, t, 0, 0, true); }, data);
  EXPECT_EQ(pure.size(), 4 * data.size());
  auto packed =
      Encode([&](conn::ConnPtr s) { return NewServerDownlinkWriter(s, t, 0, 0, false); }, data);
  EXPECT_LT(packed.size(), 2 * data.size());
}

}  // namespace
}  // namespace tarsel::transport::sudoku::obfs::sudoku
