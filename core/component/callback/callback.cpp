#include "component/callback/callback.h"

#include <mutex>

#include "common/net/conn/layer_conn.h"

namespace tarsel::component::callback {
namespace {

using common::net::conn::Addr;
using common::net::conn::IoResult;
using common::net::conn::Task;

// Passes the proxy chain of a proxied stream or datagram connection on to the wrapped one; both
// kinds are replaceable, the wrapper adding nothing to what goes through.
template <class C>
class ChainForwarding : public common::net::conn::Forwarding<C, C> {
 public:
  using common::net::conn::Forwarding<C, C>::Forwarding;
  void AppendToChains(const constant::ProxyAdapter& a) override { this->inner_->AppendToChains(a); }
  constant::Chain Chains() const override { return this->inner_->Chains(); }
  std::vector<std::string> ProviderChains() const override {
    return this->inner_->ProviderChains();
  }
  std::string RemoteDestination() const override { return this->inner_->RemoteDestination(); }
  bool ReaderReplaceable() override { return true; }
  bool WriterReplaceable() override { return true; }
};

// Passes every operation of a proxied stream to the wrapped one.
class ConnWrapper : public ChainForwarding<constant::Conn> {
 public:
  using ChainForwarding::ChainForwarding;
  Task<IoResult> Read(std::span<uint8_t> p) override { return inner_->Read(p); }
  Task<IoResult> Write(std::span<const uint8_t> p) override { return inner_->Write(p); }
  Task<Error> ReadBuffer(common::buf::Buffer& b) override { return inner_->ReadBuffer(b); }
  Task<Error> WriteBuffer(common::buf::Buffer b) override {
    return inner_->WriteBuffer(std::move(b));
  }
  Addr RemoteAddr() override { return inner_->RemoteAddr(); }
};

class firstWriteCallBackConn final : public ConnWrapper {
 public:
  firstWriteCallBackConn(constant::ConnPtr c, std::function<void(const Error&)> callback)
      : ConnWrapper(std::move(c)), callback_(std::move(callback)) {}
  Task<IoResult> Write(std::span<const uint8_t> p) override {
    IoResult r = co_await inner_->Write(p);
    Report(r.err);
    co_return r;
  }
  Task<Error> WriteBuffer(common::buf::Buffer b) override {
    Error err = co_await inner_->WriteBuffer(std::move(b));
    Report(err);
    co_return err;
  }
  // Writes come through here until the callback has run.
  bool WriterReplaceable() override { return written_; }

 private:
  void Report(const Error& err) {
    if (written_) return;
    written_ = true;
    callback_(err);
  }
  std::function<void(const Error&)> callback_;
  bool written_ = false;
};

// Runs a function once; callers that come at the same time wait until it has finished.
class RunOnce {
 public:
  explicit RunOnce(std::function<void()> f) : f_(std::move(f)) {}
  void Run() {
    std::call_once(once_, [this] {
      if (f_) f_();
    });
  }

 private:
  std::function<void()> f_;
  std::once_flag once_;
};

class closeCallbackConn final : public ConnWrapper {
 public:
  closeCallbackConn(constant::ConnPtr c, std::function<void()> f)
      : ConnWrapper(std::move(c)), close_(std::move(f)) {}
  Error Close() override {
    close_.Run();
    return inner_->Close();
  }

 private:
  RunOnce close_;
};

class closeCallbackPacketConn final : public ChainForwarding<constant::PacketConn> {
 public:
  closeCallbackPacketConn(constant::PacketConnPtr c, std::function<void()> f)
      : ChainForwarding(std::move(c)), close_(std::move(f)) {}
  Task<common::net::conn::ReadFromResult> ReadFrom(std::span<uint8_t> p) override {
    return inner_->ReadFrom(p);
  }
  Task<common::net::conn::PacketRead> WaitReadFrom() override { return inner_->WaitReadFrom(); }
  Task<IoResult> WriteTo(std::span<const uint8_t> p, const Addr& a) override {
    return inner_->WriteTo(p, a);
  }
  Error Close() override {
    close_.Run();
    return inner_->Close();
  }
  Task<Error> ResolveUDP(context::ContextPtr ctx, constant::MetadataPtr m) override {
    return inner_->ResolveUDP(std::move(ctx), std::move(m));
  }

 private:
  RunOnce close_;
};

}  // namespace

constant::ConnPtr NewFirstWriteCallBackConn(constant::ConnPtr c,
                                            std::function<void(const Error&)> callback) {
  return std::make_shared<firstWriteCallBackConn>(std::move(c), std::move(callback));
}

constant::ConnPtr NewCloseCallbackConn(constant::ConnPtr c, std::function<void()> on_close) {
  return std::make_shared<closeCallbackConn>(std::move(c), std::move(on_close));
}

constant::PacketConnPtr NewCloseCallbackPacketConn(constant::PacketConnPtr c,
                                                   std::function<void()> on_close) {
  return std::make_shared<closeCallbackPacketConn>(std::move(c), std::move(on_close));
}

}  // namespace tarsel::component::callback
