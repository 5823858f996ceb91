#pragma once
// An adapter that reaches every destination through one local server (a stand-in for a proxy
// that forwards to the test's server), remembering the destination it was asked for.
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "common/net/conn/tcp_conn.h"
#include "constant/adapters.h"

namespace tarsel::adapter::testing {

namespace conn = common::net::conn;

// A proxied stream over a plain TCP connection.
class TestConn final : public constant::Conn {
 public:
  explicit TestConn(std::shared_ptr<conn::TcpConn> c) : c_(std::move(c)) {}
  conn::Executor get_executor() override { return c_->get_executor(); }
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override { return c_->Read(p); }
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override { return c_->Write(p); }
  Error Close() override { return c_->Close(); }
  conn::Addr LocalAddr() override { return c_->LocalAddr(); }
  conn::Addr RemoteAddr() override { return c_->RemoteAddr(); }
  Error SetReadDeadline(conn::Deadline t) override { return c_->SetReadDeadline(t); }
  Error SetWriteDeadline(conn::Deadline t) override { return c_->SetWriteDeadline(t); }
  void AppendToChains(const constant::ProxyAdapter&) override {}
  constant::Chain Chains() const override { return {}; }
  std::vector<std::string> ProviderChains() const override { return {}; }
  std::string RemoteDestination() const override { return ""; }

 private:
  std::shared_ptr<conn::TcpConn> c_;
};

// The adapter: its dials connect to `server` whatever the destination.
class LocalAdapter : public constant::ProxyAdapter {
 public:
  explicit LocalAdapter(boost::asio::ip::tcp::endpoint server) : server_(server) {}
  std::string Addr() const override { return ""; }
  Error Close() override { return {}; }
  conn::Task<Result<constant::ConnPtr>> DialContext(context::ContextPtr,
                                                    constant::MetadataPtr m) override {
    last_destination = m->RemoteAddress();
    auto c = co_await conn::DialTcp(server_);
    if (!c.ok()) co_return c.error();
    co_return std::make_shared<TestConn>(c.value());
  }
  bool IsL3Protocol(const constant::Metadata&) const override { return false; }
  conn::Task<Result<constant::PacketConnPtr>> ListenPacketContext(context::ContextPtr,
                                                                  constant::MetadataPtr) override {
    co_return Error::New("no udp");
  }
  std::string MarshalJSON() const override { return R"({"type":"Socks5","id":"x","name":"old"})"; }
  std::string Name() const override { return "local"; }
  constant::ProxyInfo ProxyInfo() const override { return {}; }
  bool SupportUDP() const override { return true; }
  bool SupportUOT() const override { return false; }
  constant::AdapterType Type() const override { return constant::AdapterType::Socks5; }
  std::shared_ptr<constant::Proxy> Unwrap(const constant::Metadata&, bool) override {
    return nullptr;
  }
  std::string last_destination;

 private:
  boost::asio::ip::tcp::endpoint server_;
};

}  // namespace tarsel::adapter::testing
