#include "transport/sudoku/kip.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "transport/sudoku/obfs/sudoku/memory_conn_for_test.h"

namespace tarsel::transport::sudoku {
namespace {

using common::net::conn::RunTask;
using fakes::MemoryConn;

TEST(KIPTest, FramesRoundTripUpToTheLengthLimit) {
  boost::asio::io_context ioc;
  for (size_t n : {size_t{0}, size_t{1}, size_t{65535}}) {
    auto sink = std::make_shared<MemoryConn>(ioc.get_executor());
    std::vector<uint8_t> payload(n, 0x5A);
    ASSERT_FALSE(RunTask(ioc, WriteKIPMessage(*sink, kKIPOpenTCP, payload)));
    ASSERT_EQ(sink->writes.size(), 1u);  // header and payload in one record
    EXPECT_EQ(sink->Written().size(), 6 + n);
    auto src = std::make_shared<MemoryConn>(ioc.get_executor(), sink->Written(), 4000);
    auto m = RunTask(ioc, ReadKIPMessage(*src));
    ASSERT_TRUE(m) << m.error().text();
    EXPECT_EQ(m->type, kKIPOpenTCP);
    EXPECT_EQ(m->payload, payload);
  }
  auto sink = std::make_shared<MemoryConn>(ioc.get_executor());
  Error big = RunTask(ioc, WriteKIPMessage(*sink, 1, std::vector<uint8_t>(65536)));
  EXPECT_EQ(big.text(), "kip protocol error: payload too large: 65536");
  EXPECT_TRUE(Is(big, kKIPProtocolError));
  EXPECT_TRUE(sink->writes.empty());

  struct Case {
    std::vector<uint8_t> wire;
    std::string error;
  } cases[] = {
      {{'k', 'i', 'p'}, "unexpected EOF"},
      {{'k', 'i', 'q', 1, 0, 0}, "kip protocol error: bad magic"},
      {{'k', 'i', 'p', 1, 0, 2, 9}, "unexpected EOF"},
      {{}, "EOF"},
  };
  for (const auto& c : cases) {
    auto src = std::make_shared<MemoryConn>(ioc.get_executor(), c.wire);
    auto m = RunTask(ioc, ReadKIPMessage(*src));
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().text(), c.error);
  }
}

TEST(KIPTest, HelloPayloads) {
  KIPClientHello h;
  h.timestamp = 1700000000;
  h.user_hash = {1, 2, 3, 4, 5, 6, 7, 8};
  h.nonce.fill(9);
  h.client_pub.fill(10);
  h.features = kKIPFeatures;
  auto plain = h.EncodePayload();
  EXPECT_EQ(plain.size(), 68u);
  h.has_table_hint = true;
  h.table_hint = 0xA1B2C3D4;
  auto hinted = h.EncodePayload();
  ASSERT_EQ(hinted.size(), 72u);
  EXPECT_EQ(std::vector<uint8_t>(hinted.end() - 4, hinted.end()),
            (std::vector<uint8_t>{0xA1, 0xB2, 0xC3, 0xD4}));
  auto back = DecodeKIPClientHelloPayload(hinted);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->has_table_hint);
  EXPECT_EQ(back->table_hint, 0xA1B2C3D4u);
  EXPECT_EQ(back->timestamp, 1700000000);
  EXPECT_FALSE(DecodeKIPClientHelloPayload(std::span(hinted).first(70))->has_table_hint);
  EXPECT_EQ(DecodeKIPClientHelloPayload(std::span(hinted).first(67)).error().text(),
            "kip protocol error: client hello too short");

  KIPServerHello s;
  s.nonce.fill(3);
  s.selected_features = 0x17;
  auto sp = s.EncodePayload();
  ASSERT_EQ(sp.size(), 52u);
  EXPECT_EQ(DecodeKIPServerHelloPayload(sp)->nonce, s.nonce);
  sp.push_back(0);
  EXPECT_EQ(DecodeKIPServerHelloPayload(sp).error().text(),
            "kip protocol error: server hello bad len: 53");
  sp.resize(51);
  EXPECT_EQ(DecodeKIPServerHelloPayload(sp).error().text(),
            "kip protocol error: server hello bad len: 51");
}

TEST(KIPTest, UserHashNamesTheKey) {
  EXPECT_EQ(KIPUserHashFromKey("  "), (std::array<uint8_t, 8>{}));
  EXPECT_EQ(KIPUserHashFromKey("ABCDEF01"), KIPUserHashFromKey("abcdef01"));
  EXPECT_NE(KIPUserHashFromKey("abcdef01"), KIPUserHashFromKey("abcdef0"));
  // SHA-256("plain key")[:8] and SHA-256(0xab 0xcd)[:8].
  EXPECT_EQ(KIPUserHashFromKey(" plain key "),
            (std::array<uint8_t, 8>{0x21, 0xe1, 0x9b, 0x51, 0xdc, 0x5d, 0x55, 0x16}));
  EXPECT_EQ(KIPUserHashFromKey("abcd"),
            (std::array<uint8_t, 8>{0x12, 0x3d, 0x4c, 0x7e, 0xf2, 0xd1, 0x60, 0x0a}));
}

}  // namespace
}  // namespace tarsel::transport::sudoku
