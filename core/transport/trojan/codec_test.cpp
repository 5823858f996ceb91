// The Trojan key, request and UDP framing, on in-memory streams.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"
#include "transport/trojan/header.h"
#include "transport/trojan/key.h"
#include "transport/trojan/packet.h"

namespace tarsel::transport::trojan {
namespace {

namespace asio = boost::asio;
namespace conn = common::net::conn;
using shadowsocks::crypto::MemoryConn;

const std::vector<uint8_t> kIPv4Addr = {1, 127, 0, 0, 1, 0x00, 0x35};  // 127.0.0.1:53
const std::vector<uint8_t> kDomainAddr = {3, 1, 'a', 0x00, 0x35};

// One frame: address, length field, separator, payload.
std::vector<uint8_t> Frame(const std::vector<uint8_t>& addr, size_t length, size_t payload_size,
                           std::vector<uint8_t> separator = {'\r', '\n'}) {
  std::vector<uint8_t> f = addr;
  f.push_back(static_cast<uint8_t>(length >> 8));
  f.push_back(static_cast<uint8_t>(length));
  f.insert(f.end(), separator.begin(), separator.end());
  for (size_t i = 0; i < payload_size; ++i)
    f.push_back(static_cast<uint8_t>(i * 7));
  return f;
}

TEST(TrojanKey, IsLowercaseHexSha224) {
  EXPECT_EQ(Key(""), "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f");
  EXPECT_EQ(Key("abc"), "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7");
  EXPECT_EQ(Key("any password").size(), kKeyLength);
}

TEST(TrojanHeader, IsKeyCommandAddressBetweenSeparatorsInOneWrite) {
  asio::io_context ioc;
  auto mem = std::make_shared<MemoryConn>(ioc, std::vector<uint8_t>{});
  const std::string key = Key("p");
  Error err = conn::RunTask(ioc, WriteHeader(*mem, key, kCommandUDP, kIPv4Addr));
  ASSERT_FALSE(err) << err.text();
  ASSERT_EQ(mem->writes.size(), 1u);
  std::vector<uint8_t> want(key.begin(), key.end());
  want.insert(want.end(), {'\r', '\n', kCommandUDP});
  want.insert(want.end(), kIPv4Addr.begin(), kIPv4Addr.end());
  want.insert(want.end(), {'\r', '\n'});
  EXPECT_EQ(mem->writes[0], want);
}

TEST(TrojanHeader, ServerReadsWhatTheClientWrote) {
  const std::string key = Key("p");
  std::vector<uint8_t> good = EncodeHeader(key, kCommandTCP, kDomainAddr);
  good.push_back('!');  // payload: must stay unread
  std::vector<uint8_t> odd_line_ends = good;
  odd_line_ends[kKeyLength] = ' ';
  odd_line_ends[good.size() - 2] = 0;
  struct Case {
    const char* name;
    std::vector<uint8_t> input;
    bool ok;
  };
  const Case cases[] = {
      {"request", good, true},
      {"line ends not compared", odd_line_ends, true},
      {"cut in the key", std::vector<uint8_t>(good.begin(), good.begin() + 30), false},
      {"cut in the address", std::vector<uint8_t>(good.begin(), good.begin() + 61), false},
  };
  for (const Case& c : cases) {
    asio::io_context ioc;
    auto mem = std::make_shared<MemoryConn>(ioc, c.input, 7);
    Result<std::string> k = conn::RunTask(ioc, ReadKey(*mem));
    Result<Request> r = k ? conn::RunTask(ioc, ReadRequestAfterKey(*mem)) : k.error();
    if (!c.ok) {
      EXPECT_FALSE(k.ok() && r.ok()) << c.name;
      continue;
    }
    ASSERT_TRUE(k.ok() && r.ok()) << c.name;
    EXPECT_EQ(*k, key);
    EXPECT_EQ(r->command, kCommandTCP);
    EXPECT_EQ(r->destination.String(), "a:53");
    std::vector<uint8_t> rest(4);
    conn::IoResult left = conn::RunTask(ioc, mem->Read(rest));
    EXPECT_EQ(left.n, 1u) << c.name << ": the request reader took payload bytes";
  }
}

TEST(TrojanWritePacket, OneFrameUpToTheLimitAndNothingAboveIt) {
  struct Case {
    size_t size;
    bool sent;
  };
  for (const Case& c : {Case{0, true}, Case{1, true}, Case{kMaxPayload, true},
                        Case{kMaxPayload + 1, false}, Case{20000, false}}) {
    asio::io_context ioc;
    auto mem = std::make_shared<MemoryConn>(ioc, std::vector<uint8_t>{});
    std::vector<uint8_t> payload = Frame({}, 0, c.size);
    payload.erase(payload.begin(), payload.begin() + 4);
    conn::IoResult w = conn::RunTask(ioc, WritePacket(*mem, kIPv4Addr, payload));
    if (!c.sent) {
      EXPECT_TRUE(Is(w.err, kErrPacketTooLarge)) << c.size;
      EXPECT_EQ(w.n, 0u);
      EXPECT_TRUE(mem->writes.empty()) << c.size << ": a refused datagram sent bytes";
      continue;
    }
    EXPECT_FALSE(w.err) << c.size;
    EXPECT_EQ(w.n, c.size);
    ASSERT_EQ(mem->writes.size(), 1u) << c.size;
    EXPECT_EQ(mem->writes[0], Frame(kIPv4Addr, c.size, c.size)) << c.size;
  }
}

TEST(TrojanReadPacket, FixedTextsForEachFault) {
  struct Case {
    const char* name;
    std::vector<uint8_t> input;
    size_t buffer;
    Error want;  // empty: success
    size_t n, left;
  };
  std::vector<uint8_t> truncated = Frame(kIPv4Addr, 100, 50);
  std::vector<uint8_t> no_length = kIPv4Addr;
  no_length.push_back(0);
  const Case cases[] = {
      {"limit", Frame(kIPv4Addr, kMaxPayload, kMaxPayload), 9000, {}, kMaxPayload, 0},
      {"over limit", Frame(kIPv4Addr, kMaxPayload + 1, 10), 9000, kErrPacketInvalid, 0, 0},
      {"odd separator", Frame(kIPv4Addr, 3, 3, {'x', 'y'}), 300, {}, 3, 0},
      {"domain source", Frame(kDomainAddr, 3, 3), 300, kErrParseAddr, 0, 0},
      {"short buffer", Frame(kIPv4Addr, 3, 3), 258, kErrReadAddr, 0, 0},
      {"bad address type", Frame({9, 1, 2}, 3, 3), 300, kErrReadAddr, 0, 0},
      {"cut length", no_length, 300, kErrReadLength, 0, 0},
      {"cut separator", Frame(kIPv4Addr, 3, 0, {'\r'}), 300, kErrReadCRLF, 0, 0},
      {"cut payload", truncated, 300, kErrReadPacket, 0, 0},
      {"longer than buffer", Frame(kIPv4Addr, 1000, 1000), 300, {}, 300, 700},
  };
  for (const Case& c : cases) {
    asio::io_context ioc;
    auto mem = std::make_shared<MemoryConn>(ioc, c.input, 5);
    std::vector<uint8_t> buf(c.buffer);
    ReadPacketResult r = conn::RunTask(ioc, ReadPacket(*mem, buf));
    if (c.want) {
      EXPECT_TRUE(Is(r.err, c.want)) << c.name << ": " << r.err.text();
      EXPECT_EQ(r.err.text(), c.want.text()) << c.name << ": the underlying error leaked";
      continue;
    }
    EXPECT_FALSE(r.err) << c.name << ": " << r.err.text();
    EXPECT_EQ(r.n, c.n) << c.name;
    EXPECT_EQ(r.left, c.left) << c.name;
    EXPECT_EQ(r.source.String(), "127.0.0.1:53") << c.name;
  }
}

TEST(TrojanPacketConn, ReadFromGivesOneDatagramPerCallAndDropsItsTail) {
  asio::io_context ioc;
  std::vector<uint8_t> input = Frame(kIPv4Addr, 1000, 1000);
  const std::vector<uint8_t> second = Frame({1, 10, 0, 0, 2, 0x01, 0xbb}, 4, 4);
  input.insert(input.end(), second.begin(), second.end());
  auto mem = std::make_shared<MemoryConn>(ioc, input, 64);
  PacketConn pc(mem);
  std::vector<uint8_t> buf(300);
  conn::ReadFromResult first = conn::RunTask(ioc, pc.ReadFrom(buf));
  ASSERT_FALSE(first.err) << first.err.text();
  EXPECT_EQ(first.n, 300u);
  EXPECT_EQ(first.addr.String(), "127.0.0.1:53");
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), Frame({}, 0, 300).begin() + 4));
  conn::ReadFromResult next = conn::RunTask(ioc, pc.ReadFrom(buf));
  ASSERT_FALSE(next.err) << next.err.text();
  EXPECT_EQ(next.n, 4u) << "the second call must start at the next datagram";
  EXPECT_EQ(next.addr.String(), "10.0.0.2:443");
}

TEST(TrojanPacketConn, WaitReadFromHandsOutWholeDatagrams) {
  struct Case {
    const char* name;
    std::vector<uint8_t> input;
    Error want;
    size_t size;
  };
  const Case cases[] = {
      {"empty datagram", Frame(kIPv4Addr, 0, 0), {}, 0},
      {"full datagram", Frame(kIPv4Addr, kMaxPayload, kMaxPayload), {}, kMaxPayload},
      {"over limit", Frame(kIPv4Addr, kMaxPayload + 1, 0), kErrPacketInvalid, 0},
      {"domain source", Frame(kDomainAddr, 2, 2), kErrParseAddr, 0},
  };
  for (const Case& c : cases) {
    asio::io_context ioc;
    PacketConn pc(std::make_shared<MemoryConn>(ioc, c.input, 100));
    conn::PacketRead r = conn::RunTask(ioc, pc.WaitReadFrom());
    if (c.want) {
      EXPECT_TRUE(Is(r.err, c.want)) << c.name << ": " << r.err.text();
      continue;
    }
    ASSERT_FALSE(r.err) << c.name << ": " << r.err.text();
    EXPECT_EQ(r.addr.String(), "127.0.0.1:53") << c.name;
    EXPECT_EQ(r.data.Len(), c.size) << c.name;
    if (c.size == 0) {
      EXPECT_TRUE(r.data.IsNull()) << c.name << ": holds a pooled block for nothing";
    }
  }
}

TEST(TrojanPacketConn, WriteToFramesEndpointsAndRefusesWhatHasNoAddress) {
  asio::io_context ioc;
  auto mem = std::make_shared<MemoryConn>(ioc, std::vector<uint8_t>{});
  PacketConn pc(mem);
  const std::vector<uint8_t> payload = {1, 2, 3};
  conn::IoResult w = conn::RunTask(
      ioc, pc.WriteTo(payload, conn::Addr::Udp(asio::ip::address_v4::loopback(), 53)));
  ASSERT_FALSE(w.err) << w.err.text();
  ASSERT_EQ(mem->writes.size(), 1u);
  std::vector<uint8_t> want = Frame(kIPv4Addr, 3, 0);
  want.insert(want.end(), payload.begin(), payload.end());
  EXPECT_EQ(mem->writes[0], want);

  conn::IoResult none = conn::RunTask(ioc, pc.WriteTo(payload, conn::Addr{}));
  EXPECT_TRUE(Is(none.err, kErrParseAddr)) << none.err.text();
  EXPECT_EQ(mem->writes.size(), 1u);
}

}  // namespace
}  // namespace tarsel::transport::trojan
