#include "transport/tuic/client/client_v4.h"

#include <openssl/rand.h>

#include "common/net/conn/layer_conn.h"

namespace tarsel::transport::tuic {

namespace nc = common::net::conn;

namespace {

// A proxied stream whose server Response is read once, before its first bytes: at once, or at
// the first read with fast open. A failed check fails every later read.
class ResponseCheckedConn final : public nc::LayerConn {
 public:
  ResponseCheckedConn(nc::ConnPtr inner, std::chrono::milliseconds timeout)
      : LayerConn(std::move(inner)), timeout_(timeout) {}

  nc::Task<Error> Check() {
    if (checked_) co_return failure_;
    checked_ = true;
    if (timeout_.count() > 0) inner_->SetReadDeadline(nc::Clock::now() + timeout_);
    Result<v4::Response> r = co_await v4::ReadResponse(*inner_);
    if (!r) {
      failure_ = r.error();
    } else if (!r->Succeeded()) {
      failure_ = Error::New("connect failed");
    }
    if (failure_) {
      inner_->Close();
      co_return failure_;
    }
    inner_->SetReadDeadline(nc::kNoDeadline);
    co_return Error{};
  }

  nc::Task<nc::IoResult> Read(std::span<uint8_t> p) override {
    if (Error err = co_await Check()) co_return nc::IoResult{0, err};
    co_return co_await inner_->Read(p);
  }
  nc::Task<nc::IoResult> Write(std::span<const uint8_t> p) override { return inner_->Write(p); }

 private:
  std::chrono::milliseconds timeout_;
  bool checked_ = false;
  Error failure_;
};

}  // namespace

WireV4::AssocId WireV4::RandomAssociationId() {
  uint32_t id = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&id), sizeof(id));
  return id;
}

Result<std::vector<uint8_t>> WireV4::EncodeAuthenticate(quic::QuicStreams&, const Option& option) {
  v4::Authenticate auth;
  auth.token = option.Token;
  return v4::Encode(auth);
}

nc::Task<Result<nc::ConnPtr>> WireV4::Connected(const nc::ConnPtr& conn, const Option& option) {
  auto checked = std::make_shared<ResponseCheckedConn>(conn, option.RequestTimeout);
  if (!option.FastOpen) {
    if (Error err = co_await checked->Check()) co_return err;
  }
  co_return nc::ConnPtr(checked);
}

}  // namespace tarsel::transport::tuic
