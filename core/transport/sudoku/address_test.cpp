#include "transport/sudoku/address.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "transport/sudoku/obfs/sudoku/memory_conn_for_test.h"

namespace tarsel::transport::sudoku {
namespace {

std::vector<uint8_t> Hex(std::string_view h) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < h.size(); i += 2)
    out.push_back(uint8_t(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

TEST(AddressTest, EncodesTargets) {
  std::string d255(255, 'a'), d256(256, 'a');
  struct Case {
    std::string in, hex, error;
  } cases[] = {
      {"[2001:db8::1]:443",
       "0420010db8000000000000000000000001"
       "01bb",
       ""},
      {"[fe80::1%eth0]:53",
       "04fe800000000000000000000000000001"
       "0035",
       ""},
      {"[::ffff:192.0.2.1]:80",
       "01c0000201"
       "0050",
       ""},
      {"127.0.0.1:8080",
       "017f000001"
       "1f90",
       ""},
      {"example.com:0",
       "030b6578616d706c652e636f6d"
       "0000",
       ""},
      {d256 + ":1", "", "domain too long"},
      {"host:65536", "", "strconv.ParseUint: parsing \"65536\": invalid syntax"},
      {"host", "", "address host: missing port in address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.substr(0, 40));
    auto a = EncodeAddress(c.in);
    if (!c.error.empty()) {
      ASSERT_FALSE(a);
      EXPECT_EQ(a.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(a) << a.error().text();
    EXPECT_EQ(*a, Hex(c.hex));
  }
  auto longest = EncodeAddress(d255 + ":1");
  ASSERT_TRUE(longest);
  EXPECT_EQ(longest->size(), 4u + 255);
}

TEST(AddressTest, DecodesWhatTheTypeAnnounces) {
  boost::asio::io_context ioc;
  struct Case {
    std::string hex, text, error;
  } cases[] = {
      {"017f0000011f90", "127.0.0.1:8080", ""},
      {"0420010db800000000000000000000000101bb", "[2001:db8::1]:443", ""},
      {"03000050", ":80", ""},
      {"0303613a620050", "[a:b]:80", ""},
      {"02", "", "unknown address type: 2"},
      {"017f00000100", "", "unexpected EOF"},
      {"", "", "EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    auto src = std::make_shared<fakes::MemoryConn>(ioc.get_executor(), Hex(c.hex), 1);
    auto r = common::net::conn::RunTask(ioc, DecodeAddress(*src));
    auto b = DecodeAddressBytes(Hex(c.hex));
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(*r, c.text);
      ASSERT_TRUE(b);
      EXPECT_EQ(b->first, c.text);
      EXPECT_EQ(b->second, c.hex.size() / 2);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.error);
      EXPECT_FALSE(b);
    }
  }
}

}  // namespace
}  // namespace tarsel::transport::sudoku
