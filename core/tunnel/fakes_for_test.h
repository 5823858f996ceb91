#pragma once
// Doubles for the tunnel's tests: a proxy with a configurable dial, a DIRECT-style
// proxy that really dials over TCP, a rule, a collector of log lines, and a count of the
// connections a statistics manager tracks.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "common/net/conn/tcp_conn.h"
#include "common/net/conn/udp_conn.h"
#include "constant/adapters.h"
#include "constant/fake_proxy_for_test.h"
#include "constant/rule.h"
#include "log/log.h"
#include "tunnel/statistic/manager.h"

namespace tarsel::tunnel::testing {

namespace conn = common::net::conn;

// A proxied stream: a connection with the chain of the adapter that made it.
class ChainConn final : public constant::Conn {
 public:
  ChainConn(conn::ConnPtr inner, std::string name) : inner_(std::move(inner)) {
    chain_.push_back(std::move(name));
  }
  conn::Executor get_executor() override { return inner_->get_executor(); }
  constant::Task<conn::IoResult> Read(std::span<uint8_t> p) override { return inner_->Read(p); }
  constant::Task<conn::IoResult> Write(std::span<const uint8_t> p) override {
    return inner_->Write(p);
  }
  Error Close() override { return inner_->Close(); }
  conn::Addr LocalAddr() override { return inner_->LocalAddr(); }
  conn::Addr RemoteAddr() override { return inner_->RemoteAddr(); }
  Error SetReadDeadline(conn::Deadline t) override { return inner_->SetReadDeadline(t); }
  Error SetWriteDeadline(conn::Deadline t) override { return inner_->SetWriteDeadline(t); }
  conn::Conn* Upstream() override { return inner_.get(); }
  bool ReaderReplaceable() override { return true; }
  bool WriterReplaceable() override { return true; }
  void AppendToChains(const constant::ProxyAdapter& a) override { chain_.push_back(a.Name()); }
  constant::Chain Chains() const override { return chain_; }
  std::vector<std::string> ProviderChains() const override {
    return std::vector<std::string>(chain_.size());
  }
  std::string RemoteDestination() const override { return inner_->RemoteAddr().String(); }

 private:
  conn::ConnPtr inner_;
  constant::Chain chain_;
};

// A proxied packet connection: a connection with the chain of the adapter that made it, and
// a host lookup of the test's choosing for destinations given by name.
class ChainPacketConn final : public constant::PacketConn {
 public:
  using Lookup = std::function<Result<boost::asio::ip::address>(const std::string&)>;
  ChainPacketConn(conn::PacketConnPtr inner, std::string name, Lookup lookup)
      : inner_(std::move(inner)), lookup_(std::move(lookup)) {
    chain_.push_back(std::move(name));
  }
  conn::Executor get_executor() override { return inner_->get_executor(); }
  constant::Task<conn::ReadFromResult> ReadFrom(std::span<uint8_t> p) override {
    return inner_->ReadFrom(p);
  }
  constant::Task<conn::IoResult> WriteTo(std::span<const uint8_t> p,
                                         const conn::Addr& addr) override {
    return inner_->WriteTo(p, addr);
  }
  Error Close() override { return inner_->Close(); }
  conn::Addr LocalAddr() override { return inner_->LocalAddr(); }
  Error SetReadDeadline(conn::Deadline t) override { return inner_->SetReadDeadline(t); }
  Error SetWriteDeadline(conn::Deadline t) override { return inner_->SetWriteDeadline(t); }
  conn::PacketConn* Upstream() override { return inner_.get(); }
  void AppendToChains(const constant::ProxyAdapter& a) override { chain_.push_back(a.Name()); }
  constant::Chain Chains() const override { return chain_; }
  std::vector<std::string> ProviderChains() const override {
    return std::vector<std::string>(chain_.size());
  }
  std::string RemoteDestination() const override { return ""; }
  constant::Task<Error> ResolveUDP(context::ContextPtr, constant::MetadataPtr m) override {
    if (m->DstIP || m->Host.empty()) co_return Error{};
    if (!lookup_) co_return Error::New("no lookup");
    auto ip = lookup_(m->Host);
    if (!ip) co_return ip.error();
    m->DstIP = *ip;
    co_return Error{};
  }

 private:
  conn::PacketConnPtr inner_;
  Lookup lookup_;
  constant::Chain chain_;
};

// The shared fake proxy with a dial and a UDP listen of the test's choosing, a UDP support
// flag, and the proxy a group unwraps to.
class FakeProxy : public constant::testing::FakeProxy {
 public:
  using DialFn = std::function<constant::Task<Result<constant::ConnPtr>>(constant::MetadataPtr)>;
  using ListenFn =
      std::function<constant::Task<Result<constant::PacketConnPtr>>(constant::MetadataPtr)>;
  FakeProxy(std::string name, constant::AdapterType type)
      : constant::testing::FakeProxy(std::move(name), type) {}

  DialFn dial;
  ListenFn listen;
  std::shared_ptr<constant::Proxy> unwrap_to;
  bool udp = true;
  int dials = 0;

  constant::Task<Result<constant::ConnPtr>> DialContext(context::ContextPtr,
                                                        constant::MetadataPtr m) override {
    ++dials;
    if (dial) co_return co_await dial(m);
    co_return Error::New("no dial");
  }
  constant::Task<Result<constant::PacketConnPtr>> ListenPacketContext(
      context::ContextPtr, constant::MetadataPtr m) override {
    if (listen) co_return co_await listen(m);
    co_return Error::New("no udp");
  }
  bool SupportUDP() const override { return udp; }
  std::shared_ptr<constant::Proxy> Unwrap(const constant::Metadata&, bool) override {
    return unwrap_to;
  }
};

// Dials the metadata's DstIP and port over TCP; opens a UDP socket for UDP, resolving names
// with `lookup`.
inline std::shared_ptr<FakeProxy> NewDirect(std::string name = "DIRECT",
                                            ChainPacketConn::Lookup lookup = {}) {
  auto p = std::make_shared<FakeProxy>(name, constant::AdapterType::Direct);
  p->dial = [name](constant::MetadataPtr m) -> constant::Task<Result<constant::ConnPtr>> {
    if (!m->DstIP) co_return Error::New("no ip");
    auto c = co_await conn::DialTcp({*m->DstIP, m->DstPort});
    if (!c) co_return c.error();
    co_return constant::ConnPtr(std::make_shared<ChainConn>(*c, name));
  };
  p->listen = [name,
               lookup](constant::MetadataPtr) -> constant::Task<Result<constant::PacketConnPtr>> {
    namespace asio = boost::asio;
    asio::ip::udp::socket s(co_await asio::this_coro::executor);
    s.open(asio::ip::udp::v4());
    s.bind({asio::ip::address_v4::loopback(), 0});
    auto udp = std::make_shared<conn::UdpConn>(std::move(s));
    co_return constant::PacketConnPtr(std::make_shared<ChainPacketConn>(udp, name, lookup));
  };
  return p;
}

// Matches when `when` says so (always when unset) and names `target`.
class FakeRule final : public constant::Rule {
 public:
  FakeRule(constant::RuleType type, std::string payload, std::string target,
           std::function<bool(constant::Metadata&, const constant::RuleMatchHelper&)> when = {})
      : type_(type),
        payload_(std::move(payload)),
        target_(std::move(target)),
        when_(std::move(when)) {}
  std::string Adapter() const override { return target_; }
  std::pair<bool, std::string> Match(constant::Metadata& m,
                                     const constant::RuleMatchHelper& h) override {
    return {!when_ || when_(m, h), target_};
  }
  std::string Payload() const override { return payload_; }
  std::vector<std::string> ProviderNames() const override { return {}; }
  constant::RuleType RuleType() const override { return type_; }

 private:
  constant::RuleType type_;
  std::string payload_;
  std::string target_;
  std::function<bool(constant::Metadata&, const constant::RuleMatchHelper&)> when_;
};

// Collects the engine's log lines from its creation.
class LogLines {
 public:
  LogLines() : sub_(log::Subscribe()) { log::SetLevel(log::DEBUG); }
  ~LogLines() {
    log::UnSubscribe(sub_);
    log::SetLevel(log::INFO);
  }
  // Every line seen so far, waiting up to `wait` for one containing `until` when given.
  std::vector<std::string> Lines(const std::string& until = "",
                                 std::chrono::milliseconds wait = std::chrono::seconds(3)) {
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
      while (auto e = sub_->TryReceive())
        lines_.push_back(e->Payload);
      if (until.empty() || Has(until) || std::chrono::steady_clock::now() > end) return lines_;
      if (auto e = sub_->ReceiveFor(std::chrono::milliseconds(50))) lines_.push_back(e->Payload);
    }
  }
  bool Has(const std::string& text) const {
    for (const auto& l : lines_) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // Lines containing `text`, counted once one has come (up to 3 s: a loaded machine delays the
  // log's thread) and the stream has then been quiet for 100 ms: events reach subscribers
  // through the log's own thread, a little after the call that logged them.
  int Count(const std::string& text) {
    Lines(text);
    while (auto e = sub_->ReceiveFor(std::chrono::milliseconds(100)))
      lines_.push_back(e->Payload);
    int n = 0;
    for (const auto& l : lines_)
      n += l.find(text) != std::string::npos;
    return n;
  }

 private:
  log::Subscription sub_;
  std::vector<std::string> lines_;
};

inline size_t Connections(statistic::Manager& m) {
  size_t n = 0;
  m.Range([&](const auto&) {
    ++n;
    return true;
  });
  return n;
}

}  // namespace tarsel::tunnel::testing
