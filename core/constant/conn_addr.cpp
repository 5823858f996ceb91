#include "constant/conn_addr.h"

namespace tarsel::constant {
namespace {

class ConnNetAddr final : public NetAddr {
 public:
  explicit ConnNetAddr(common::net::conn::Addr a) : a_(std::move(a)) {}
  std::string Network() const override { return a_.Network(); }
  std::string String() const override { return a_.String(); }
  std::shared_ptr<const NetAddr> RawAddr() const override {
    common::net::conn::Addr raw = a_.RawAddr();
    return raw.IsNull() ? nullptr : ToNetAddr(raw);
  }
  std::optional<IPPort> AddrPort() const override {
    if (!a_.IsIP()) return std::nullopt;
    return IPPort{a_.IP(), a_.Port()};
  }
  std::optional<std::string> HostText() const override {
    if (!a_.IsDomain()) return std::nullopt;
    return a_.Host();
  }

 private:
  common::net::conn::Addr a_;
};

}  // namespace

std::shared_ptr<const NetAddr> ToNetAddr(const common::net::conn::Addr& addr) {
  if (addr.IsNull()) return nullptr;
  return std::make_shared<ConnNetAddr>(addr);
}

}  // namespace tarsel::constant
