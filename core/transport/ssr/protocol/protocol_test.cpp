// The protocol layers' shared helpers, frame forms, and the server input they refuse.
#include <gtest/gtest.h>
#include <zlib.h>

#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"
#include "transport/ssr/protocol/auth_data.h"
#include "transport/ssr/protocol/protocol.h"
#include "transport/ssr/tools/digest.h"
#include "transport/ssr/tools/random.h"
#include "transport/ssr/tools/xorshift128plus.h"

namespace tarsel::transport::ssr::protocol {
namespace {

namespace nc = common::net::conn;
using Bytes = std::vector<uint8_t>;

const Bytes kKey(16, 0x5a);

std::unique_ptr<Protocol> StreamProtocol(const std::string& name, const std::string& param = "") {
  auto picked = PickProtocol(name, Base{kKey, 0, param});
  EXPECT_TRUE(picked.ok()) << name;
  return (*picked)->ForStream(Bytes(16, 0x11));
}

TEST(SsrXorShift, SeedsWithLength) {
  Bytes seed(20);
  for (size_t i = 0; i < seed.size(); ++i)
    seed[i] = static_cast<uint8_t>(i * 13);
  tools::XorShift128Plus a, b, c;
  a.InitFromBinAndLength(seed, 0);
  b.InitFromBinAndLength(seed, 1);
  c.InitFromBinAndLength(std::span(seed).first(16), 0);
  const uint64_t first = a.Next();
  EXPECT_NE(first, b.Next());
  EXPECT_EQ(first, c.Next());
}

TEST(SsrFirstPacket, DataLengthByAddressType) {
  struct Case {
    Bytes data;
    size_t least, most;
  };
  Bytes domain = {3, 20};
  domain.resize(200, 'a');
  Bytes ipv4 = {1, 127, 0, 0, 1, 0, 80};
  ipv4.resize(100, 'x');
  const std::vector<Case> cases = {
      {domain, 24, 55}, {{1}, 1, 1}, {ipv4, 7, 38}, {Bytes(3, 4), 3, 3}, {Bytes(100, 2), 30, 61}};
  for (const auto& c : cases) {
    for (int i = 0; i < 40; ++i) {
      const size_t n = GetDataLength(c.data);
      EXPECT_GE(n, c.least);
      EXPECT_LE(n, c.most);
    }
  }
}

TEST(SsrUserParameter, IdAndKey) {
  struct Case {
    std::string protocol, param;
    Bytes key;
    std::optional<std::array<uint8_t, 4>> id;  // none: random
  };
  const auto md5_empty = tools::MD5Sum({});
  const std::vector<Case> cases = {
      {"auth_aes128_md5", "1:", Bytes(md5_empty.begin(), md5_empty.end()),
       std::array<uint8_t, 4>{1, 0, 0, 0}},
      {"auth_chain_a", "1:", kKey, std::nullopt},
      {"auth_chain_a", "258:k:ignored", Bytes{'k'}, std::array<uint8_t, 4>{2, 1, 0, 0}},
      {"auth_chain_b", "no-colon", kKey, std::nullopt},
      {"auth_aes128_sha1", "x1:key", kKey, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.protocol + " " + c.param);
    const UserKeyForm form = c.protocol == "auth_aes128_md5"    ? UserKeyForm::kMD5
                             : c.protocol == "auth_aes128_sha1" ? UserKeyForm::kSHA1
                                                                : UserKeyForm::kRaw;
    const UserData user = InitUserData(Base{kKey, 0, c.param}, c.protocol, form);
    EXPECT_EQ(user.key, c.key);
    if (c.id) {
      EXPECT_EQ(user.id, *c.id);
    }
  }
}

TEST(SsrConnectionIds, CountUpThenStartAfresh) {
  SharedAuthData shared;
  const AuthData first = shared.Next();
  EXPECT_LE(first.connectionID, 0x1000000u);
  EXPECT_EQ(shared.Next().connectionID, first.connectionID + 1);
  shared.Set(AuthData{{9, 9, 9, 9}, 0xFF000001});
  const AuthData fresh = shared.Next();
  EXPECT_LE(fresh.connectionID, 0x1000000u);
}

uint16_t LE16(const Bytes& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// A data frame of auth_aes128 as the server sends it, keyed with the proxy key (no user).
Bytes Aes128ServerFrame(const Bytes& data, uint32_t id, Bytes random_section = {0x01}) {
  Bytes key = kKey;
  for (int i = 0; i < 4; ++i)
    key.push_back(static_cast<uint8_t>(id >> (8 * i)));
  const size_t n = data.size() + random_section.size() + 8;
  Bytes f = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
  const auto head = tools::HmacMD5(key, f);
  f.insert(f.end(), head.begin(), head.begin() + 2);
  f.insert(f.end(), random_section.begin(), random_section.end());
  f.insert(f.end(), data.begin(), data.end());
  const auto tail = tools::HmacMD5(key, f);
  f.insert(f.end(), tail.begin(), tail.begin() + 4);
  return f;
}

// The same for auth_sha1_v4.
Bytes Sha1ServerFrame(const Bytes& data, Bytes random_section = {0x01}) {
  const size_t n = data.size() + random_section.size() + 8;
  Bytes f = {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  const auto crc = static_cast<uint32_t>(crc32(0, f.data(), 2));
  f.push_back(static_cast<uint8_t>(crc));
  f.push_back(static_cast<uint8_t>(crc >> 8));
  f.insert(f.end(), random_section.begin(), random_section.end());
  f.insert(f.end(), data.begin(), data.end());
  const auto adler = static_cast<uint32_t>(adler32(1, f.data(), static_cast<uInt>(f.size())));
  for (int i = 0; i < 4; ++i)
    f.push_back(static_cast<uint8_t>(adler >> (8 * i)));
  return f;
}

TEST(SsrFrames, ServerFramesAndRefusals) {
  struct Case {
    std::string name, protocol;
    Bytes input;
    std::string data, error;
  };
  Bytes two = Aes128ServerFrame({'a', 'b'}, 1);
  const Bytes next = Aes128ServerFrame({'c'}, 2);
  two.insert(two.end(), next.begin(), next.end());
  Bytes bad_mac = Aes128ServerFrame({'x'}, 1);
  bad_mac[2] ^= 1;
  Bytes bad_tail = Aes128ServerFrame({'x'}, 1);
  bad_tail.back() ^= 1;
  const std::vector<Case> cases = {
      {"two-frames", "auth_aes128_md5", two, "abc", ""},
      {"aes-long-section", "auth_aes128_md5", Aes128ServerFrame({'x', 'y'}, 1, {0xFF, 0x40, 0x00}),
       "", kRandomSectionTooLong.text()},
      {"aes-section-to-tail", "auth_aes128_md5", Aes128ServerFrame({}, 1, {0x06, 0, 0, 0, 0, 0}),
       "", ""},
      {"aes-section-into-tail", "auth_aes128_md5", Aes128ServerFrame({}, 1, {0x07, 0, 0, 0, 0, 0}),
       "", kRandomSectionTooLong.text()},
      {"aes-mac", "auth_aes128_md5", bad_mac, "", "auth_aes128 decode data wrong mac"},
      {"aes-tail", "auth_aes128_md5", bad_tail, "", "auth_aes128 decode data wrong checksum"},
      {"sha1-frame", "auth_sha1_v4", Sha1ServerFrame({'o', 'k'}), "ok", ""},
      {"sha1-long-section", "auth_sha1_v4", Sha1ServerFrame({'o', 'k'}, {0x09}), "",
       kRandomSectionTooLong.text()},
      {"chain-before-first-packet", "auth_chain_a", Bytes(10, 1), "",
       "auth_chain data before the first packet"},
      {"sha1-length", "auth_sha1_v4", Bytes{0x00, 0x05, 0, 0, 0}, "",
       "auth_sha1_v4 decode data wrong crc32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = StreamProtocol(c.protocol);
    Bytes in = c.input;
    Bytes out;
    Error err = p->Decode(out, in);
    EXPECT_EQ(err ? err.text() : "", c.error);
    EXPECT_EQ(std::string(out.begin(), out.end()), c.data);
    EXPECT_TRUE(in.empty());
  }
}

// A frame that fails its head check is dropped, and the next one is read; a length or tail
// failure ends the read side for good.
TEST(SsrFrames, WhatOutlivesAnError) {
  auto p = StreamProtocol("auth_aes128_sha1");
  Bytes bad = {0x09, 0x00, 0x00, 0x00, 0x00};
  Bytes out;
  EXPECT_TRUE(p->Decode(out, bad));
  Bytes key = kKey;
  // auth_aes128_sha1 keys its frames with SHA-1.
  for (uint8_t b : {1, 0, 0, 0})
    key.push_back(b);
  Bytes f = {0x0a, 0x00};
  const auto head = tools::HmacSHA1(key, f);
  f.insert(f.end(), head.begin(), head.begin() + 2);
  f.push_back(0x01);
  f.push_back('z');
  const auto tail = tools::HmacSHA1(key, f);
  f.insert(f.end(), tail.begin(), tail.begin() + 4);
  EXPECT_FALSE(p->Decode(out, f));
  EXPECT_EQ(out, Bytes{'z'});

  auto q = StreamProtocol("auth_aes128_md5");
  Bytes broken = Aes128ServerFrame({'x'}, 1);
  broken.back() ^= 1;
  EXPECT_TRUE(q->Decode(out, broken));
  Bytes good = Aes128ServerFrame({'y'}, 1);
  Error again = q->Decode(out, good);
  EXPECT_EQ(again ? again.text() : "", "auth_aes128 decode data wrong checksum");
}

// Frames of the client: 20000 bytes after the first frame go as 8100, 8100 and 3800.
TEST(SsrFrames, LongWritesAreCut) {
  auto p = StreamProtocol("auth_aes128_md5");
  Bytes out;
  ASSERT_FALSE(p->Encode(out, Bytes{1, 127, 0, 0, 1, 0, 80}));
  out.clear();
  ASSERT_FALSE(p->Encode(out, Bytes(20000, 'd')));
  std::vector<size_t> sizes;
  for (size_t at = 0; at < out.size();) {
    const size_t n = LE16(out, at);
    const size_t skip = out[at + 4] == 0xFF ? LE16(out, at + 5) : out[at + 4];
    sizes.push_back(n - 4 - 4 - skip);
    at += n;
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{8100, 8100, 3800}));
}

nc::Task<std::vector<std::string>> ReadAll(nc::ConnPtr c) {
  std::vector<std::string> reads;
  std::vector<uint8_t> buf(64);
  for (;;) {
    nc::IoResult r = co_await c->Read(buf);
    if (r.n == 0 && !r.err) {
      reads.push_back("<nothing>");
      co_return reads;
    }
    if (r.err) {
      reads.push_back("<" + r.err.text() + ">");
      co_return reads;
    }
    reads.emplace_back(buf.begin(), buf.begin() + static_cast<long>(r.n));
  }
}

// A frame split over reads is delivered whole when its last byte comes; meanwhile no read
// returns nothing.
TEST(SsrFrames, ReadWaitsForCompleteFrames) {
  boost::asio::io_context ioc;
  Bytes input = Aes128ServerFrame({'h', 'e', 'l', 'l', 'o'}, 1);
  const Bytes second = Aes128ServerFrame({'!'}, 2);
  input.insert(input.end(), second.begin(), second.end());
  auto mem = std::make_shared<shadowsocks::crypto::MemoryConn>(ioc, input, 3);
  auto proxy = *PickProtocol("auth_aes128_md5", Base{kKey, 0, ""});
  auto reads = nc::RunTask(ioc, ReadAll(proxy->StreamConn(mem, {})));
  EXPECT_EQ(reads, (std::vector<std::string>{"hello", "!", "<EOF>"}));
}

// The server's first frame starts with two bytes that are not data: a frame with less is
// refused. It is checked against the digest the client's first packet carries.
TEST(SsrChain, RefusesAFirstServerFrameWithoutItsLeadingBytes) {
  for (size_t len : {size_t{1}, size_t{3}}) {
    SCOPED_TRACE(len);
    auto p = StreamProtocol("auth_chain_a");
    Bytes first;
    ASSERT_FALSE(p->Encode(first, Bytes{1, 127, 0, 0, 1, 0, 80}));
    const auto h = tools::HmacMD5(kKey, std::span(first).subspan(12, 20));
    tools::XorShift128Plus g;
    g.InitFromBinAndLength(h, static_cast<int>(len));
    const size_t r = g.Next() % 1021;
    const uint16_t masked = static_cast<uint16_t>(len ^ (h[14] | (h[15] << 8)));
    Bytes f = {static_cast<uint8_t>(masked), static_cast<uint8_t>(masked >> 8)};
    f.resize(2 + len + r, 0x33);
    Bytes key = kKey;
    for (uint8_t b : {1, 0, 0, 0})
      key.push_back(b);
    const auto mac = tools::HmacMD5(key, f);
    f.push_back(mac[0]);
    f.push_back(mac[1]);
    Bytes out;
    Error err = p->Decode(out, f);
    if (len < 2) {
      EXPECT_EQ(err ? err.text() : "", kShortFirstFrame.text());
    } else {
      EXPECT_FALSE(err);
      EXPECT_EQ(out.size(), 1u);
    }
  }
}

TEST(SsrChain, Datagrams) {
  auto proxy = *PickProtocol("auth_chain_a", Base{kKey, 0, ""});
  auto p = proxy->ForPackets();
  // A datagram whose derived random part leaves it no data is refused; one with r = 0 and 9
  // bytes carries 1 byte.
  bool refused = false, one_byte = false;
  for (int i = 0; i < 4000 && !(refused && one_byte); ++i) {
    Bytes d(9);
    tools::RandomBytes(d);
    const auto m = tools::HmacMD5(kKey, std::span(d).subspan(1, 7));
    tools::XorShift128Plus g;
    g.InitFromBin(m);
    const uint64_t r = g.Next() % 127;
    // The check byte needs the user key, which is the proxy key here.
    d[8] = tools::HmacMD5(kKey, std::span(d).first(8))[0];
    auto got = p->DecodePacket(d);
    if (r > 1) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().text(), kShortDatagram.text());
      refused = true;
    } else if (r == 0) {
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(got->size(), 1u);
      one_byte = true;
    }
  }
  EXPECT_TRUE(refused);
  EXPECT_TRUE(one_byte);
  Bytes eight(8);
  EXPECT_EQ(p->DecodePacket(eight).error().text(), "auth_chain decode data wrong length");
  auto aes = (*PickProtocol("auth_aes128_md5", Base{kKey, 0, ""}))->ForPackets();
  Bytes three(3);
  EXPECT_EQ(aes->DecodePacket(three).error().text(), "auth_aes128 decode data wrong length");
}

}  // namespace
}  // namespace tarsel::transport::ssr::protocol
