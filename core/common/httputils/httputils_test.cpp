#include "common/httputils/httputils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarsel::common::httputils {
namespace {

TEST(SetAddrFromRequest, MappedAddressBecomesIPv4) {
  NetAddr addr;
  SetAddrFromRequest(addr, "[::ffff:10.0.0.1]:8080", {});
  EXPECT_EQ(addr.RemoteAddr().String(), "10.0.0.1:8080");
  EXPECT_EQ(addr.RemoteAddr().Network(), "tcp");
  EXPECT_TRUE(addr.LocalAddr().IsNull());

  NetAddr empty;
  SetAddrFromRequest(empty, "", {});
  EXPECT_TRUE(empty.RemoteAddr().IsNull());
}

TEST(CloseTransport, CallsWhatItOffersInOrder) {
  struct Both : IdleConnectionsCloser, TransportCloser {
    void CloseIdleConnections() override { calls.push_back("idle"); }
    void Close() override { calls.push_back("close"); }
    std::vector<std::string> calls;
  } t;
  CloseTransport(t);
  EXPECT_EQ(t.calls, (std::vector<std::string>{"idle", "close"}));
}

}  // namespace
}  // namespace tarsel::common::httputils
