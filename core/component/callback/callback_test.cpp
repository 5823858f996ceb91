#include "component/callback/callback.h"

#include <gtest/gtest.h>

#include "common/net/conn/run_for_test.h"

namespace tarsel::component::callback {
namespace {
namespace asio = boost::asio;
using common::net::conn::IoResult;
using common::net::conn::Task;

// A proxied stream whose writes fail with a chosen error and that counts closes.
class FakeConn final : public constant::Conn {
 public:
  explicit FakeConn(common::net::conn::Executor ex) : ex_(ex) {}
  common::net::conn::Executor get_executor() override { return ex_; }
  Task<IoResult> Read(std::span<uint8_t>) override {
    co_return IoResult{0, common::net::conn::kEOF};
  }
  Task<IoResult> Write(std::span<const uint8_t> p) override {
    co_return IoResult{write_err ? 0 : p.size(), write_err};
  }
  Error Close() override {
    ++closes;
    return {};
  }
  common::net::conn::Addr LocalAddr() override { return {}; }
  common::net::conn::Addr RemoteAddr() override { return {}; }
  Error SetReadDeadline(common::net::conn::Deadline) override { return {}; }
  Error SetWriteDeadline(common::net::conn::Deadline) override { return {}; }
  void AppendToChains(const constant::ProxyAdapter&) override {}
  constant::Chain Chains() const override { return {}; }
  std::vector<std::string> ProviderChains() const override { return {}; }
  std::string RemoteDestination() const override { return ""; }

  Error write_err;
  int closes = 0;

 private:
  common::net::conn::Executor ex_;
};

TEST(FirstWriteCallBackConn, ReportsOnlyTheFirstWrite) {
  asio::io_context ioc;
  common::net::conn::RunTask(ioc, [&]() -> Task<void> {
    auto inner = std::make_shared<FakeConn>(ioc.get_executor());
    const Error refused = Error::New("refused");
    inner->write_err = refused;
    std::vector<Error> reported;
    auto c = NewFirstWriteCallBackConn(inner, [&](const Error& e) { reported.push_back(e); });
    EXPECT_FALSE(c->WriterReplaceable());
    const uint8_t data[2] = {1, 2};
    IoResult r = co_await c->Write(data);
    EXPECT_EQ(r.err, refused);
    inner->write_err = {};
    co_await c->WriteBuffer(common::buf::NewSize(8));
    EXPECT_EQ(reported, std::vector<Error>{refused});
    EXPECT_TRUE(c->WriterReplaceable());
    EXPECT_TRUE(c->ReaderReplaceable());
    EXPECT_EQ(c->Upstream(), inner.get());
  }());
}

TEST(CloseCallbackConn, RunsOnceAndClosesEveryTime) {
  asio::io_context ioc;
  auto inner = std::make_shared<FakeConn>(ioc.get_executor());
  int calls = 0;
  auto c = NewCloseCallbackConn(inner, [&] { ++calls; });
  EXPECT_FALSE(c->Close());
  EXPECT_FALSE(c->Close());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(inner->closes, 2);
}

}  // namespace
}  // namespace tarsel::component::callback
