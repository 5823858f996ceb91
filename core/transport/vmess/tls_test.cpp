// The record's choice of TLS client where it fails before any byte is sent.
#include "transport/vmess/tls.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"

namespace tarsel::transport::vmess {
namespace {

namespace nc = common::net::conn;

TEST(StreamTLSConn, RealityWithoutABrowserFingerprintFails) {
  for (const char* fingerprint : {"", "none", "no-such-browser"}) {
    boost::asio::io_context ioc;
    auto mem = std::make_shared<shadowsocks::crypto::MemoryConn>(ioc, std::vector<uint8_t>{});
    TLSConfig config;
    config.Host = "example.com";
    config.ClientFingerprint = fingerprint;
    config.Reality = component::tls::RealityConfig{};
    Result<nc::ConnPtr> c = nc::RunTask(ioc, StreamTLSConn(nullptr, mem, config));
    ASSERT_FALSE(c.ok()) << fingerprint;
    EXPECT_EQ(c.error().text(), "REALITY is based on uTLS, please set a client-fingerprint");
    EXPECT_TRUE(mem->writes.empty()) << fingerprint << ": bytes went out";
  }
}

}  // namespace
}  // namespace tarsel::transport::vmess
