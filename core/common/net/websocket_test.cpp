#include "common/net/websocket.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarsel::common::net {
namespace {

TEST(WebSocket, AcceptValueOfTheSampleKey) {
  EXPECT_EQ(GetWebSocketSecAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_EQ(GetWebSocketSecAccept("short").size(), 28u);
}

TEST(WebSocket, MaskUsesTheKeyLittleEndian) {
  const uint32_t key = 0x04030201;  // bytes 1, 2, 3, 4
  std::vector<uint8_t> empty;
  MaskWebSocket(key, empty);
  std::vector<uint8_t> three(3, 0);
  MaskWebSocket(key, three);
  EXPECT_EQ(three, (std::vector<uint8_t>{1, 2, 3}));
  std::vector<uint8_t> long_list(21, 0);
  MaskWebSocket(key, long_list);
  EXPECT_EQ(long_list[12], 1);
  EXPECT_EQ(long_list[19], 4);
  EXPECT_EQ(long_list[20], 1);
  MaskWebSocket(key, long_list);
  EXPECT_EQ(long_list, std::vector<uint8_t>(21, 0));
}

}  // namespace
}  // namespace tarsel::common::net
