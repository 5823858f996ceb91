#include "component/callback/callback.h"

#include <mutex>

namespace tarsel::component::callback {
namespace {

using common::net::conn::Addr;
using common::net::conn::Deadline;
using common::net::conn::IoResult;
using common::net::conn::Task;

// Passes every operation of a proxied stream to the wrapped one.
class ConnWrapper : public constant::Conn {
 public:
  explicit ConnWrapper(constant::ConnPtr c) : c_(std::move(c)) {}
  common::net::conn::Executor get_executor() override { return c_->get_executor(); }
  Task<IoResult> Read(std::span<uint8_t> p) override { return c_->Read(p); }
  Task<IoResult> Write(std::span<const uint8_t> p) override { return c_->Write(p); }
  Task<Error> ReadBuffer(common::buf::Buffer& b) override { return c_->ReadBuffer(b); }
  Task<Error> WriteBuffer(common::buf::Buffer b) override { return c_->WriteBuffer(std::move(b)); }
  Error Close() override { return c_->Close(); }
  Addr LocalAddr() override { return c_->LocalAddr(); }
  Addr RemoteAddr() override { return c_->RemoteAddr(); }
  Error SetDeadline(Deadline t) override { return c_->SetDeadline(t); }
  Error SetReadDeadline(Deadline t) override { return c_->SetReadDeadline(t); }
  Error SetWriteDeadline(Deadline t) override { return c_->SetWriteDeadline(t); }
  void AppendToChains(const constant::ProxyAdapter& a) override { c_->AppendToChains(a); }
  constant::Chain Chains() const override { return c_->Chains(); }
  std::vector<std::string> ProviderChains() const override { return c_->ProviderChains(); }
  std::string RemoteDestination() const override { return c_->RemoteDestination(); }
  common::net::conn::Conn* Upstream() override { return c_.get(); }
  bool ReaderReplaceable() override { return true; }
  bool WriterReplaceable() override { return true; }

 protected:
  constant::ConnPtr c_;
};

class firstWriteCallBackConn final : public ConnWrapper {
 public:
  firstWriteCallBackConn(constant::ConnPtr c, std::function<void(const Error&)> callback)
      : ConnWrapper(std::move(c)), callback_(std::move(callback)) {}
  Task<IoResult> Write(std::span<const uint8_t> p) override {
    IoResult r = co_await c_->Write(p);
    Report(r.err);
    co_return r;
  }
  Task<Error> WriteBuffer(common::buf::Buffer b) override {
    Error err = co_await c_->WriteBuffer(std::move(b));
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
    return c_->Close();
  }

 private:
  RunOnce close_;
};

class closeCallbackPacketConn final : public constant::PacketConn {
 public:
  closeCallbackPacketConn(constant::PacketConnPtr c, std::function<void()> f)
      : c_(std::move(c)), close_(std::move(f)) {}
  common::net::conn::Executor get_executor() override { return c_->get_executor(); }
  Task<common::net::conn::ReadFromResult> ReadFrom(std::span<uint8_t> p) override {
    return c_->ReadFrom(p);
  }
  Task<common::net::conn::PacketRead> WaitReadFrom() override { return c_->WaitReadFrom(); }
  Task<IoResult> WriteTo(std::span<const uint8_t> p, const Addr& a) override {
    return c_->WriteTo(p, a);
  }
  Error Close() override {
    close_.Run();
    return c_->Close();
  }
  Addr LocalAddr() override { return c_->LocalAddr(); }
  Error SetDeadline(Deadline t) override { return c_->SetDeadline(t); }
  Error SetReadDeadline(Deadline t) override { return c_->SetReadDeadline(t); }
  Error SetWriteDeadline(Deadline t) override { return c_->SetWriteDeadline(t); }
  Task<Error> ResolveUDP(context::ContextPtr ctx, constant::MetadataPtr m) override {
    return c_->ResolveUDP(std::move(ctx), std::move(m));
  }
  void AppendToChains(const constant::ProxyAdapter& a) override { c_->AppendToChains(a); }
  constant::Chain Chains() const override { return c_->Chains(); }
  std::vector<std::string> ProviderChains() const override { return c_->ProviderChains(); }
  std::string RemoteDestination() const override { return c_->RemoteDestination(); }
  common::net::conn::PacketConn* Upstream() override { return c_.get(); }
  bool ReaderReplaceable() override { return true; }
  bool WriterReplaceable() override { return true; }

 private:
  constant::PacketConnPtr c_;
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
