#include "adapter/outbound/tls_client.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <vector>

#include "common/net/conn/waiters.h"
#include "common/net/context_conn.h"

namespace tarsel::adapter::outbound {

namespace nc = common::net::conn;

namespace {

constexpr size_t kReadChunk = 16 * 1024 + 512;

class TLSConn final : public nc::Conn {
 public:
  TLSConn(nc::ConnPtr inner, component::ca::TLSConfigPtr config)
      : inner_(std::move(inner)), config_(std::move(config)), chunk_(kReadChunk) {}
  ~TLSConn() override {
    if (ssl_ != nullptr) SSL_free(ssl_);
  }

  Error Init() {
    ssl_ = SSL_new(config_->ctx.get());
    if (ssl_ == nullptr) return Error::New("tls: cannot create a connection");
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    BIO_set_mem_eof_return(in, -1);
    SSL_set_bio(ssl_, in, out);
    rbio_ = in;
    wbio_ = out;
    SSL_set_connect_state(ssl_);
    return component::ca::PrepareClient(*config_, ssl_);
  }

  Task<Error> Handshake() {
    for (;;) {
      ERR_clear_error();
      int r = SSL_do_handshake(ssl_);
      int code = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
      Error failure =
          code == SSL_ERROR_NONE || code == SSL_ERROR_WANT_READ ? Error{} : Failure(code);
      // The alert that tells the server why goes out too.
      if (Error err = co_await Flush()) co_return failure ? failure : err;
      if (failure) co_return failure;
      if (code == SSL_ERROR_NONE) co_return Error{};
      if (Error err = co_await Fill()) co_return err;
    }
  }

  nc::Executor get_executor() override { return inner_->get_executor(); }

  Task<nc::IoResult> Read(std::span<uint8_t> p) override {
    if (p.empty()) co_return nc::IoResult{};
    for (;;) {
      ERR_clear_error();
      size_t n = 0;
      int r = SSL_read_ex(ssl_, p.data(), p.size(), &n);
      int code = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
      // A key update answered by the library leaves bytes to send.
      if (BIO_ctrl_pending(wbio_) > 0) {
        if (Error err = co_await Flush()) co_return nc::IoResult{0, err};
      }
      if (code == SSL_ERROR_NONE) co_return nc::IoResult{n, {}};
      if (code == SSL_ERROR_ZERO_RETURN) co_return nc::IoResult{0, nc::kEOF};
      if (code != SSL_ERROR_WANT_READ) co_return nc::IoResult{0, Failure(code)};
      if (Error err = co_await Fill()) co_return nc::IoResult{0, err};
    }
  }

  Task<nc::IoResult> Write(std::span<const uint8_t> p) override {
    size_t done = 0;
    while (done < p.size()) {
      ERR_clear_error();
      size_t n = 0;
      int r = SSL_write_ex(ssl_, p.data() + done, p.size() - done, &n);
      if (r != 1) co_return nc::IoResult{done, Failure(SSL_get_error(ssl_, r))};
      if (Error err = co_await Flush()) co_return nc::IoResult{done, err};
      done += n;
    }
    co_return nc::IoResult{done, {}};
  }

  Error Close() override { return inner_->Close(); }
  nc::Addr LocalAddr() override { return inner_->LocalAddr(); }
  nc::Addr RemoteAddr() override { return inner_->RemoteAddr(); }
  Error SetDeadline(nc::Deadline t) override { return inner_->SetDeadline(t); }
  Error SetReadDeadline(nc::Deadline t) override { return inner_->SetReadDeadline(t); }
  Error SetWriteDeadline(nc::Deadline t) override { return inner_->SetWriteDeadline(t); }
  nc::Conn* Upstream() override { return inner_.get(); }

 private:
  // The library's reason for a failed call.
  Error Failure(int code) {
    if (code == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
      return Error::New("tls: connection closed during the exchange");
    }
    std::string text = "tls: ";
    unsigned long e = ERR_get_error();
    if (e != 0) {
      char buf[256];
      ERR_error_string_n(e, buf, sizeof(buf));
      text += buf;
    } else {
      text += "error " + std::to_string(code);
    }
    long verify = SSL_get_verify_result(ssl_);
    if (verify != X509_V_OK) text += std::string(": ") + X509_verify_cert_error_string(verify);
    ERR_clear_error();
    return Error::New(text);
  }

  // Sends what the library wrote; reads and writes may both flush, one at a time.
  Task<Error> Flush() {
    co_await writing_.Lock();
    Error result;
    std::vector<uint8_t> out;
    while (BIO_ctrl_pending(wbio_) > 0) {
      out.resize(BIO_ctrl_pending(wbio_));
      int n = BIO_read(wbio_, out.data(), static_cast<int>(out.size()));
      if (n <= 0) break;
      nc::IoResult w = co_await inner_->Write(std::span<const uint8_t>(out.data(), n));
      if (w.err) {
        result = w.err;
        break;
      }
    }
    writing_.Unlock();
    co_return result;
  }

  // Hands the library the next bytes from the peer.
  Task<Error> Fill() {
    nc::IoResult r = co_await inner_->Read(chunk_);
    if (r.n > 0) BIO_write(rbio_, chunk_.data(), static_cast<int>(r.n));
    if (r.err && r.n == 0) co_return r.err;
    co_return Error{};
  }

  nc::ConnPtr inner_;
  component::ca::TLSConfigPtr config_;
  SSL* ssl_ = nullptr;
  BIO* rbio_ = nullptr;
  BIO* wbio_ = nullptr;
  std::vector<uint8_t> chunk_;
  nc::AsyncMutex writing_;
};

}  // namespace

Task<Result<nc::ConnPtr>> TLSClient(context::ContextPtr ctx, nc::ConnPtr c,
                                    component::ca::TLSConfigPtr config) {
  auto tls = std::make_shared<TLSConn>(c, std::move(config));
  if (Error err = tls->Init()) co_return err;
  auto guard = common::net::SetupContextForConn(ctx, c);
  Error err = co_await tls->Handshake();
  co_await guard.Done(&err);
  if (err) co_return err;
  co_return nc::ConnPtr(tls);
}

}  // namespace tarsel::adapter::outbound
