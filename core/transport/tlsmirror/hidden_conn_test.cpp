#include "transport/tlsmirror/hidden_conn.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "common/cancel/context.h"
#include "common/net/conn/errors.h"
#include "common/net/conn/run_for_test.h"
#include "transport/tlsmirror/relay_for_test.h"
#include "transport/tlsmirror/session_for_test.h"

namespace tarsel::transport::tlsmirror {
namespace {

using testing::kTestPrimaryKey;
using testing::MakePipedRelay;
using testing::PipedRelay;
using testing::ReadBytes;
using testing::ReadOneRecord;
using testing::RecordBytes;
using testing::TestHello;
using testing::WriteBytes;

constexpr uint16_t kHiddenConnExplicitSuite = 0xC02F;

// Hellos through the relay and one application-data record each way, so both directions may
// carry hidden records.
conn::Task<void> HiddenConnOpenSession(PipedRelay& p, uint16_t suite) {
  const auto client_hello = TestHello(1, 0xaa);
  const auto server_hello = TestHello(2, 0xbb, suite);
  const auto data = RecordBytes(kApplicationDataType, std::vector<uint8_t>(40, 0x17));
  EXPECT_FALSE(co_await WriteBytes(*p.client, client_hello));
  (void)co_await ReadBytes(*p.server, client_hello.size());
  EXPECT_FALSE(co_await WriteBytes(*p.server, server_hello));
  (void)co_await ReadBytes(*p.client, server_hello.size());
  EXPECT_FALSE(co_await WriteBytes(*p.client, data));
  (void)co_await ReadBytes(*p.server, data.size());
  EXPECT_FALSE(co_await WriteBytes(*p.server, data));
  (void)co_await ReadBytes(*p.client, data.size());
}

std::vector<uint8_t> HiddenConnPattern(size_t n) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<uint8_t>(i * 7 + 3);
  return out;
}

TEST(TlsMirrorHiddenConn, WriteCutsDataIntoRecordsThatTheServerEndReadsBack) {
  struct Case {
    const char* name;
    bool padding;
    bool explicit_nonce;
    std::vector<size_t> fragments;
  };
  const std::vector<Case> cases = {
      {"plain", false, false, {16384, 16384, 7280}},
      // 16356-byte chunks: 8 nonce bytes + 16356 + 4 trailer + 16 tag = 16384.
      {"padding and explicit nonce", true, true, {16384, 16384, 7316}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context ioc;
    const uint16_t suite = c.explicit_nonce ? kHiddenConnExplicitSuite : 0x1301;
    PipedRelay p = MakePipedRelay(ioc, {kHiddenConnExplicitSuite});
    Config config;
    config.transport_layer_padding = c.padding;
    auto client = HiddenConn::Attach(p.relay, kTestPrimaryKey, false, config);
    p.relay->Start();
    const auto data = HiddenConnPattern(40000);
    conn::RunTask(ioc, [&]() -> conn::Task<void> {
      co_await HiddenConnOpenSession(p, suite);
      const conn::IoResult w = co_await client->Write(data);
      EXPECT_EQ(w.n, data.size());
      EXPECT_FALSE(w.err);
      for (size_t i = 0; i < c.fragments.size(); ++i) {
        auto r = co_await ReadOneRecord(*p.server);
        EXPECT_TRUE(r.has_value());
        if (!r) break;
        EXPECT_EQ(r->type, kApplicationDataType);
        EXPECT_EQ(r->fragment.size(), c.fragments[i]);
        EXPECT_EQ(r->version, (std::array<uint8_t, 2>{3, 3}));
      }
      client->Close();
    }());
  }
}

// A short answer and the close right after it (a server that answers and hangs up): the
// records written before the close still reach the line, then the session ends.
TEST(TlsMirrorHiddenConn, CloseRightAfterAWriteStillSendsIt) {
  boost::asio::io_context ioc;
  PipedRelay p = MakePipedRelay(ioc);
  auto client = HiddenConn::Attach(p.relay, kTestPrimaryKey, false, Config{});
  p.relay->Start();
  const auto data = HiddenConnPattern(40000);
  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    co_await HiddenConnOpenSession(p, 0x1301);
    const conn::IoResult w = co_await client->Write(data);
    EXPECT_EQ(w.n, data.size());
    client->Close();
    std::vector<uint8_t> buffer(16);
    EXPECT_TRUE((co_await client->Read(buffer)).err);
    for (size_t fragment : {16384, 16384, 7280}) {
      auto r = co_await ReadOneRecord(*p.server);
      EXPECT_TRUE(r.has_value());
      if (!r) break;
      EXPECT_EQ(r->fragment.size(), fragment);
    }
    EXPECT_TRUE(co_await testing::AtEnd(*p.server));
  }());
}

// Two relays back to back, a client end on the first and a server end on the second: what one
// hidden end writes the other reads, and records of the real session still pass.

// Exactly n bytes read `piece` bytes at a time (the last read smaller), fewer when a read fails.
conn::Task<std::vector<uint8_t>> HiddenConnReadInPieces(conn::Conn& c, size_t n, size_t piece) {
  std::vector<uint8_t> out(n);
  size_t got = 0;
  while (got < n) {
    const conn::IoResult r = co_await c.Read(std::span(out).subspan(got, std::min(piece, n - got)));
    got += r.n;
    if (r.err) break;
  }
  out.resize(got);
  co_return out;
}

TEST(TlsMirrorHiddenConn, HiddenEndsTalkAcrossTwoRelaysAndAWrongKeyIsAVisitor) {
  struct Case {
    const char* name;
    bool watermark;
    bool padding;
    bool wrong_key;
    size_t read_piece;  // a read takes at most this, which cuts across record payloads
  };
  const std::vector<Case> cases = {
      {"plain", false, false, false, 65536},
      {"plain, reads of 5000 bytes", false, false, false, 5000},
      {"watermark and padding", true, true, false, 65536},
      {"wrong primary key", false, false, true, 65536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context ioc;
    auto [client_end, near_client] = common::net::deadline::Pipe(ioc.get_executor());
    auto [near_server, far_client] = common::net::deadline::Pipe(ioc.get_executor());
    auto [far_server, server_end] = common::net::deadline::Pipe(ioc.get_executor());
    conn::ConnPtr client = client_end;
    conn::ConnPtr server = server_end;
    auto near = std::make_shared<MirrorRelay>(near_client, near_server, std::vector<uint16_t>{});
    auto far = std::make_shared<MirrorRelay>(far_client, far_server, std::vector<uint16_t>{});
    Config config;
    config.sequence_watermarking_enabled = c.watermark;
    config.transport_layer_padding = c.padding;
    PrimaryKey server_key = kTestPrimaryKey;
    if (c.wrong_key) server_key[0] ^= 1;
    auto hidden_client = HiddenConn::Attach(near, kTestPrimaryKey, false, config);
    auto hidden_server = HiddenConn::Attach(far, server_key, true, config);
    near->Start();
    far->Start();
    PipedRelay ends{client, server, near};
    conn::RunTask(ioc, [&]() -> conn::Task<void> {
      co_await HiddenConnOpenSession(ends, 0x1301);
      const auto request = HiddenConnPattern(20000);
      EXPECT_FALSE((co_await hidden_client->Write(request)).err);
      if (c.wrong_key) {
        // Both records reach the site unchanged, and the server end reads nothing.
        for (int i = 0; i < 2; ++i) {
          auto r = co_await ReadOneRecord(*server);
          EXPECT_TRUE(r.has_value() && r->type == kApplicationDataType);
        }
        (void)hidden_server->SetReadDeadline(conn::Clock::now() + std::chrono::milliseconds(50));
        std::vector<uint8_t> one(1);
        const conn::IoResult r = co_await hidden_server->Read(one);
        EXPECT_EQ(r.n, 0u);
        EXPECT_EQ(r.err, conn::kTimeout);
      } else {
        EXPECT_EQ(co_await HiddenConnReadInPieces(*hidden_server, request.size(), c.read_piece),
                  request);
        const auto answer = HiddenConnPattern(3000);
        EXPECT_FALSE((co_await hidden_server->Write(answer)).err);
        EXPECT_EQ(co_await ReadBytes(*hidden_client, answer.size()), answer);
        // The real session goes on next to the hidden one.
        const auto site = RecordBytes(kApplicationDataType, std::vector<uint8_t>(33, 0x5a));
        EXPECT_FALSE(co_await WriteBytes(*server, site));
        EXPECT_EQ(co_await ReadBytes(*client, site.size()), site);
        EXPECT_FALSE((co_await hidden_client->Write(request)).err);
        EXPECT_EQ(co_await HiddenConnReadInPieces(*hidden_server, request.size(), c.read_piece),
                  request);
      }
      hidden_client->Close();
      hidden_server->Close();
    }());
  }
}

TEST(TlsMirrorHiddenConn, ReadEndsOnDeadlineAndOnCloseNeverWithEndOfStream) {
  boost::asio::io_context ioc;
  PipedRelay p = MakePipedRelay(ioc);
  auto hidden = HiddenConn::Attach(p.relay, kTestPrimaryKey, false, Config{});
  p.relay->Start();
  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    std::vector<uint8_t> one(1);
    (void)hidden->SetReadDeadline(conn::Clock::now() - std::chrono::seconds(1));
    EXPECT_EQ((co_await hidden->Read(one)).err, conn::kTimeout);
    (void)hidden->SetReadDeadline(conn::Clock::now() + std::chrono::milliseconds(30));
    EXPECT_EQ((co_await hidden->Read(one)).err, conn::kTimeout);
    (void)hidden->SetReadDeadline(conn::kNoDeadline);
    hidden->Close();
    const conn::IoResult r = co_await hidden->Read(one);
    EXPECT_EQ(r.n, 0u);
    EXPECT_EQ(r.err, common::cancel::kCanceled);
    EXPECT_TRUE((co_await hidden->Write(one)).err);
  }());
}

}  // namespace
}  // namespace tarsel::transport::tlsmirror
