#include "app/core/bridge_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nerovik::core {
namespace {

// A request whose data was written on a worker must reach the core byte for byte as one
// written in one go.
TEST(BridgeRecords, PreEncodedDataGivesTheSameRequestLine) {
  const std::vector<Json> payloads = {
      nullptr,
      Json("{\"mixed-port\":7890,\"rule\":[\"MATCH,节点选择\"],\"q\":\"a\\\"b\\\\c\\n\"}"),
      Json(""),
      Json::parse(R"({"group-name": "GLOBAL", "proxy-name": "香港 01"})"),
      Json(std::string("bad \xff utf-8")),
  };
  for (const Json& data : payloads) {
    const std::string encoded = data.dump(-1, ' ', false, Json::error_handler_t::replace);
    EXPECT_EQ(encodeActionWithData(ActionMethod::setupConfig, encoded, "setupConfig#1abc"),
              encodeAction(ActionMethod::setupConfig, data, "setupConfig#1abc"))
        << encoded;
  }
}

}  // namespace
}  // namespace nerovik::core
