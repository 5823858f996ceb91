#pragma once
// A proxy for the tests of what holds proxies (groups, providers, the configuration parser, the
// bridge): it never connects, and its delay test answers the delay the test sets; a proxy the
// test marks dead is not alive for any test URL and, like a real one, reports the largest
// delay. Tests that watch delay tests override URLTest.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "constant/adapters.h"

namespace tarsel::constant::testing {

class FakeProxy : public Proxy {
 public:
  explicit FakeProxy(std::string name, AdapterType type = AdapterType::Socks5, uint16_t delay = 0)
      : delay(delay), name_(std::move(name)), type_(type) {}

  std::string Addr() const override { return ""; }
  Error Close() override { return {}; }
  Task<Result<ConnPtr>> DialContext(context::ContextPtr, MetadataPtr) override {
    co_return Error::New("a fake proxy does not dial");
  }
  bool IsL3Protocol(const Metadata&) const override { return false; }
  Task<Result<PacketConnPtr>> ListenPacketContext(context::ContextPtr, MetadataPtr) override {
    co_return Error::New("a fake proxy does not dial");
  }
  std::string MarshalJSON() const override { return R"({"type":")" + String(type_) + R"("})"; }
  std::string Name() const override { return name_; }
  constant::ProxyInfo ProxyInfo() const override {
    constant::ProxyInfo info;
    info.DialerProxy = dialer_proxy;
    return info;
  }
  bool SupportUDP() const override { return true; }
  bool SupportUOT() const override { return false; }
  AdapterType Type() const override { return type_; }
  std::shared_ptr<Proxy> Unwrap(const Metadata&, bool) override { return nullptr; }
  std::shared_ptr<ProxyAdapter> Adapter() const override { return nullptr; }
  bool AliveForTestUrl(const std::string&) const override { return alive.load(); }
  std::vector<constant::DelayHistory> DelayHistory() const override { return {}; }
  std::map<std::string, ProxyState> ExtraDelayHistories() const override { return {}; }
  uint16_t LastDelayForTestUrl(const std::string&) const override {
    return alive.load() ? delay.load() : uint16_t{0xffff};
  }
  Task<Result<uint16_t>> URLTest(context::ContextPtr, std::string,
                                 common::utils::IntRanges<uint16_t>) override {
    co_return delay.load();
  }

  std::atomic<uint16_t> delay;
  std::atomic<bool> alive{true};
  // The proxy this one is dialled through ("dialer-proxy").
  std::string dialer_proxy;

 private:
  std::string name_;
  AdapterType type_;
};

}  // namespace tarsel::constant::testing
