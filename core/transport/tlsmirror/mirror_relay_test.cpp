#include "transport/tlsmirror/mirror_relay.h"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <functional>

#include "common/net/conn/run_for_test.h"
#include "transport/tlsmirror/relay_for_test.h"

namespace tarsel::transport::tlsmirror {
namespace {

using namespace boost::asio::experimental::awaitable_operators;
using testing::AtEnd;
using testing::MakePipedRelay;
using testing::PipedRelay;
using testing::ReadBytes;
using testing::ReadOneRecord;
using testing::RecordBytes;
using testing::TestHello;
using testing::WriteBytes;

// Runs `body` against a started relay and closes the relay after it, so the io_context runs dry.
void RunRelayTest(PipedRelay& p, boost::asio::io_context& ioc,
                  std::function<conn::Task<void>(PipedRelay&)> body) {
  p.relay->Start();
  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    co_await body(p);
    p.relay->Close();
  }());
}

// Both hellos through the relay, each checked unchanged at the other end.
conn::Task<void> ExchangeHellos(PipedRelay& p, uint16_t suite) {
  const auto client_hello = TestHello(1, 0xaa);
  const auto server_hello = TestHello(2, 0xbb, suite);
  EXPECT_FALSE(co_await WriteBytes(*p.client, client_hello));
  EXPECT_EQ(co_await ReadBytes(*p.server, client_hello.size()), client_hello);
  EXPECT_FALSE(co_await WriteBytes(*p.server, server_hello));
  EXPECT_EQ(co_await ReadBytes(*p.client, server_hello.size()), server_hello);
}

TEST(TlsMirrorRelay, RelaysRecordsAndLetsHooksSwallowAndInsert) {
  boost::asio::io_context ioc;
  PipedRelay p = MakePipedRelay(ioc);
  // Records whose fragment starts with 0x99 are the hook's.
  int swallowed = 0;
  p.relay->hooks().on_c2s = [&](Record& r) -> conn::Task<Result<bool>> {
    const bool ours = r.type == kApplicationDataType && r.fragment[0] == 0x99;
    swallowed += ours;
    co_return ours;
  };
  RunRelayTest(p, ioc, [&](PipedRelay& p) -> conn::Task<void> {
    EXPECT_FALSE(p.relay->HandshakeRandoms().ok());
    co_await ExchangeHellos(p, 0x1301);
    auto randoms = p.relay->HandshakeRandoms();
    EXPECT_TRUE(randoms.ok());
    if (randoms.ok()) {
      EXPECT_EQ(randoms->first[0], 0xaa);
      EXPECT_EQ(randoms->second[31], 0xbb);
    }
    EXPECT_EQ(co_await p.relay->ExplicitNonceOverhead(), 0u);
    const auto soon = conn::Clock::now() + std::chrono::milliseconds(20);
    EXPECT_TRUE(Is(co_await p.relay->WaitC2SReady(soon), conn::kTimeout))
        << "not ready before the client's first application data";

    const auto swallowed_record = RecordBytes(kApplicationDataType, {0x99, 1, 2});
    const auto data = RecordBytes(kApplicationDataType, {1, 2, 3, 4});
    EXPECT_FALSE(co_await WriteBytes(*p.client, swallowed_record));
    EXPECT_FALSE(co_await WriteBytes(*p.client, data));
    EXPECT_EQ(co_await ReadBytes(*p.server, data.size()), data);
    EXPECT_FALSE(co_await p.relay->WaitC2SReady());
    EXPECT_EQ(swallowed, 1);

    Record inserted{kApplicationDataType, {3, 3}, {7, 7, 7}, true};
    EXPECT_FALSE(co_await p.relay->InsertC2S(inserted));
    auto got = co_await ReadOneRecord(*p.server);
    EXPECT_TRUE(got && got->fragment == inserted.fragment);
  });
}

TEST(TlsMirrorRelay, ExplicitNonceSuiteNumbersInsertedRecordsOnly) {
  boost::asio::io_context ioc;
  PipedRelay p = MakePipedRelay(ioc, {0xc02f});
  RunRelayTest(p, ioc, [&](PipedRelay& p) -> conn::Task<void> {
    co_await ExchangeHellos(p, 0xc02f);
    EXPECT_EQ(co_await p.relay->ExplicitNonceOverhead(), kExplicitNonceSize);
    for (uint8_t n : {1, 2}) {
      Record inserted{kApplicationDataType, {3, 3}, std::vector<uint8_t>(24, 0), true};
      EXPECT_FALSE(co_await p.relay->InsertS2C(inserted));
      auto got = co_await ReadOneRecord(*p.client);
      EXPECT_TRUE(got);
      if (got) {
        EXPECT_EQ(got->fragment[7], n);
      }
    }
    // A relayed record keeps its bytes.
    const auto relayed = RecordBytes(kApplicationDataType, std::vector<uint8_t>(24, 0));
    EXPECT_FALSE(co_await WriteBytes(*p.server, relayed));
    EXPECT_EQ(co_await ReadBytes(*p.client, relayed.size()), relayed);
  });
}

// What the relay cannot follow as TLS reaches the other side byte for byte, exactly once.
TEST(TlsMirrorRelay, WhatIsNotTlsBecomesAByteCopy) {
  const std::string http = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  // 18433: one byte above what an encrypted TLS 1.2 record may carry.
  std::vector<uint8_t> too_large = {kApplicationDataType, 3, 3, 0x48, 0x01};
  too_large.insert(too_large.end(), 40, 0x42);
  const std::vector<uint8_t> bad_finished = [] {
    auto bytes = RecordBytes(kChangeCipherSpecType, {1});
    auto finished = RecordBytes(kHandshakeType, std::vector<uint8_t>(7, 1));
    bytes.insert(bytes.end(), finished.begin(), finished.end());
    return bytes;
  }();
  struct Case {
    const char* name;
    bool hellos_first;
    uint16_t suite;
    std::vector<uint8_t> from_client;
    size_t chunk;  // write size
  } cases[] = {
      {"plain http in 1-byte writes", false, 0, {http.begin(), http.end()}, 1},
      {"plain http in 4-byte writes", false, 0, {http.begin(), http.end()}, 4},
      {"first record of version 3.4", false, 0, {22, 3, 4, 0, 1, 0}, 2},
      {"first record not a ClientHello", false, 0, RecordBytes(kHandshakeType, {2, 0}), 3},
      {"a later record above 18432 bytes", true, 0x1301, too_large, 7},
      {"explicit nonce: Finished too short for its nonce", true, 0xc02f, bad_finished, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context ioc;
    PipedRelay p = MakePipedRelay(ioc, {0xc02f});
    RunRelayTest(p, ioc, [&](PipedRelay& p) -> conn::Task<void> {
      if (c.hellos_first) co_await ExchangeHellos(p, c.suite);
      // The pipes hold nothing, so the server reads while the client writes.
      auto write_in_chunks = [&]() -> conn::Task<void> {
        const std::span<const uint8_t> all(c.from_client);
        for (size_t at = 0; at < all.size(); at += c.chunk) {
          const auto chunk = all.subspan(at, std::min(c.chunk, all.size() - at));
          EXPECT_FALSE(co_await WriteBytes(*p.client, chunk));
        }
      };
      auto read = ReadBytes(*p.server, c.from_client.size());
      auto both = write_in_chunks() && std::move(read);
      auto received = co_await std::move(both);
      EXPECT_EQ(received, c.from_client);
      // The copy goes on in both directions until a side ends.
      const std::string answer = "HTTP/1.1 400 Bad Request\r\n\r\n";
      EXPECT_FALSE(co_await WriteBytes(*p.server, conn::Bytes(answer)));
      EXPECT_EQ(conn::Text(co_await ReadBytes(*p.client, answer.size())), answer);
      (void)p.client->Close();
      EXPECT_TRUE(co_await AtEnd(*p.server));
    });
  }
}

TEST(TlsMirrorRelay, ChangeCipherSpecBeforeTheServerHelloIsCopied) {
  boost::asio::io_context ioc;
  PipedRelay p = MakePipedRelay(ioc);
  RunRelayTest(p, ioc, [&](PipedRelay& p) -> conn::Task<void> {
    const auto hello = TestHello(1, 0xaa);
    EXPECT_FALSE(co_await WriteBytes(*p.client, hello));
    EXPECT_EQ(co_await ReadBytes(*p.server, hello.size()), hello);
    const auto ccs = RecordBytes(kChangeCipherSpecType, {1});
    EXPECT_FALSE(co_await WriteBytes(*p.client, ccs));
    EXPECT_EQ(co_await ReadBytes(*p.server, ccs.size()), ccs);
    EXPECT_FALSE(co_await WriteBytes(*p.client, conn::Bytes("raw")));
    EXPECT_EQ(conn::Text(co_await ReadBytes(*p.server, 3)), "raw");
  });
}

TEST(TlsMirrorRelay, AnAlertEndsTheSessionOnBothSides) {
  for (bool from_client : {true, false}) {
    SCOPED_TRACE(from_client);
    boost::asio::io_context ioc;
    PipedRelay p = MakePipedRelay(ioc);
    bool closed = false;
    p.relay->hooks().on_close = [&] { closed = true; };
    RunRelayTest(p, ioc, [&](PipedRelay& p) -> conn::Task<void> {
      co_await ExchangeHellos(p, 0x1301);
      const auto alert = RecordBytes(kAlertType, {1, 0});
      conn::Conn& sender = from_client ? *p.client : *p.server;
      conn::Conn& receiver = from_client ? *p.server : *p.client;
      EXPECT_FALSE(co_await WriteBytes(sender, alert));
      EXPECT_EQ(co_await ReadBytes(receiver, alert.size()), alert);
      EXPECT_TRUE(co_await AtEnd(receiver));
      EXPECT_TRUE(co_await AtEnd(sender));
      EXPECT_TRUE(p.relay->Ended());
    });
    EXPECT_TRUE(closed);
  }
}

// Records that wait in the queue while the line is busy leave in order and whole, across more
// than one write's worth, without the ones the tx hook swallows, and nothing after an alert.
TEST(TlsMirrorRelay, QueuedRecordsLeaveWholeAndInOrderUpToAnAlert) {
  boost::asio::io_context ioc;
  PipedRelay p = MakePipedRelay(ioc);
  p.relay->hooks().on_c2s_tx = [](Record& r) -> conn::Task<Result<bool>> {
    co_return r.fragment[0] == 0x99;
  };
  RunRelayTest(p, ioc, [&](PipedRelay& p) -> conn::Task<void> {
    co_await ExchangeHellos(p, 0x1301);
    // Nobody reads until all are queued: ten records of 16000 bytes, the fifth swallowed.
    std::vector<uint8_t> expected;
    for (uint8_t i = 1; i <= 10; ++i) {
      Record record{kApplicationDataType, {3, 3}, std::vector<uint8_t>(16000, i), true};
      if (i == 5) {
        record.fragment[0] = 0x99;
      } else {
        EXPECT_FALSE(AppendRecord(record, expected));
      }
      EXPECT_FALSE(co_await p.relay->InsertC2S(record));
    }
    Record alert{kAlertType, {3, 3}, {1, 0}, true};
    EXPECT_FALSE(AppendRecord(alert, expected));
    EXPECT_FALSE(co_await p.relay->InsertC2S(alert));
    Record after_alert{kApplicationDataType, {3, 3}, {7}, true};
    EXPECT_FALSE(co_await p.relay->InsertC2S(after_alert));
    EXPECT_EQ(co_await ReadBytes(*p.server, expected.size()), expected);
    EXPECT_TRUE(co_await AtEnd(*p.server));
  });
}

// A side that does not finish its first record in time (a slow visitor, a silent site) ends the
// relay and closes both ends, so it cannot hold a relay for long.
TEST(TlsMirrorRelay, FirstRecordOfEachSideHasADeadline) {
  const auto client_hello = TestHello(1, 0xaa);
  struct Case {
    const char* name;
    std::vector<uint8_t> from_client;
  } cases[] = {
      {"client sends nothing", {}},
      {"client stops inside its hello", {client_hello.begin(), client_hello.begin() + 3}},
      {"site never answers the hello", client_hello},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context ioc;
    PipedRelay p = MakePipedRelay(ioc);
    p.relay->SetFirstRecordTimeout(std::chrono::milliseconds(50));
    RunRelayTest(p, ioc, [&](PipedRelay& p) -> conn::Task<void> {
      if (!c.from_client.empty()) {
        EXPECT_FALSE(co_await WriteBytes(*p.client, c.from_client));
        EXPECT_EQ(co_await ReadBytes(*p.server, c.from_client.size()), c.from_client);
      }
      // Far beyond the relay's deadline: a timeout here means the relay waited on.
      for (conn::Conn* end : {p.client.get(), p.server.get()}) {
        (void)end->SetReadDeadline(conn::Clock::now() + std::chrono::seconds(5));
        std::vector<uint8_t> one(1);
        const conn::IoResult r = co_await end->Read(one);
        EXPECT_EQ(r.n, 0u);
        EXPECT_TRUE(r.err && !Is(r.err, conn::kTimeout)) << r.err.text();
      }
      EXPECT_TRUE(p.relay->Ended());
    });
  }
}

// With nobody reading towards the server, inserts stop at the queue's 100 (plus the one the
// writer holds) and then wait until their deadline.
TEST(TlsMirrorRelay, InsertsWaitWhileTheQueueIsFull) {
  boost::asio::io_context ioc;
  PipedRelay p = MakePipedRelay(ioc);
  RunRelayTest(p, ioc, [&](PipedRelay& p) -> conn::Task<void> {
    co_await ExchangeHellos(p, 0x1301);
    Record inserted{kApplicationDataType, {3, 3}, {1}, true};
    size_t queued = 0;
    for (;;) {
      const auto until = conn::Clock::now() + std::chrono::milliseconds(30);
      Error err = co_await p.relay->InsertC2S(inserted, until);
      if (err) {
        EXPECT_TRUE(Is(err, conn::kTimeout)) << err.text();
        break;
      }
      ++queued;
    }
    EXPECT_EQ(queued, kInsertQueueSize + 1);
    p.relay->Close();
    EXPECT_TRUE(Is(co_await p.relay->InsertC2S(inserted), p.relay->EndError()));
  });
}

}  // namespace
}  // namespace tarsel::transport::tlsmirror
