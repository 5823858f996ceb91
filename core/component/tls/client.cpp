#include "component/tls/client.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <string>
#include <utility>

#include "common/net/context_conn.h"

namespace tarsel::component::tls {

namespace nc = common::net::conn;

namespace {

// Several TLS records (each up to 16 KiB and its expansion) per read from the stream below: a
// bulk transfer then takes one receive call for a few records, not one or two per record.
constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kRecordHeader = 5;

}  // namespace

Result<std::shared_ptr<Conn>> Client(nc::ConnPtr c, ca::TLSConfigPtr config) {
  SSL* ssl = SSL_new(config->ctx.get());
  if (ssl == nullptr) {
    ERR_clear_error();
    return Error::New("tls: cannot create a connection");
  }
  SSL_set_connect_state(ssl);
  // The connection owns ssl from here on, also when the setup below fails.
  auto tls = std::make_shared<Conn>(std::move(c), config, ssl);
  if (Error err = ca::PrepareClient(*config, ssl)) return err;
  return tls;
}

Conn::Conn(nc::ConnPtr inner, std::shared_ptr<const void> settings, SSL* ssl)
    : inner_(std::move(inner)), settings_(std::move(settings)), ssl_(ssl), chunk_(kReadChunk) {
  network_in_ = BIO_new(BIO_s_mem());
  network_out_ = BIO_new(BIO_s_mem());
  // A drained input buffer means "wait for more", not end of stream.
  BIO_set_mem_eof_return(network_in_, -1);
  SSL_set_bio(ssl_, network_in_, network_out_);
}

Conn::~Conn() {
  SSL_free(ssl_);
}

std::string Conn::NegotiatedProtocol() const {
  const unsigned char* data = nullptr;
  unsigned int size = 0;
  SSL_get0_alpn_selected(ssl_, &data, &size);
  return std::string(reinterpret_cast<const char*>(data), size);
}

nc::Task<Error> Conn::HandshakeContext(context::cancel::ContextPtr ctx) {
  if (!ctx || !ctx->CanEnd()) co_return co_await Handshake();
  auto guard = common::net::SetupContextForConn(ctx, inner_);
  Error err = co_await Handshake();
  co_await guard.Done(&err);
  co_return err;
}

nc::Task<Error> Conn::Handshake() {
  for (;;) {
    ERR_clear_error();
    const int r = SSL_do_handshake(ssl_);
    const int code = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
    Error failure = code == SSL_ERROR_NONE || code == SSL_ERROR_WANT_READ ? Error{} : Failure(code);
    // The alert that tells the server why goes out too.
    if (Error err = co_await Flush()) co_return failure ? failure : err;
    if (failure) co_return failure;
    if (code == SSL_ERROR_NONE) co_return Error{};
    if (Error err = co_await Fill()) co_return err;
  }
}

nc::Task<nc::IoResult> Conn::Read(std::span<uint8_t> p) {
  if (p.empty()) co_return nc::IoResult{};
  if (read_failure_) co_return nc::IoResult{0, std::exchange(read_failure_, Error{})};
  // Records already received are opened into the same read, so the copy above writes them on
  // in one call instead of one call per record.
  size_t got = 0;
  for (;;) {
    ERR_clear_error();
    size_t n = 0;
    const int r = SSL_read_ex(ssl_, p.data() + got, p.size() - got, &n);
    const int code = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
    Error failure;
    // Reading may produce records of its own (alerts, key update answers).
    if (BIO_ctrl_pending(network_out_) > 0) failure = co_await Flush();
    if (!failure && code == SSL_ERROR_NONE) {
      got += n;
      if (got < p.size() && !one_record_per_read_ && WholeRecordBuffered()) continue;
      co_return nc::IoResult{got, {}};
    }
    if (!failure && code == SSL_ERROR_ZERO_RETURN) failure = nc::kEOF;
    if (!failure && code != SSL_ERROR_WANT_READ) failure = Failure(code);
    if (got > 0) {
      read_failure_ = failure;
      co_return nc::IoResult{got, {}};
    }
    if (failure) co_return nc::IoResult{0, failure};
    if (Error err = co_await Fill()) co_return nc::IoResult{0, err};
  }
}

bool Conn::WholeRecordBuffered() const {
  char* data = nullptr;
  const long size = BIO_get_mem_data(network_in_, &data);
  if (size < static_cast<long>(kRecordHeader)) return false;
  const auto* header = reinterpret_cast<const uint8_t*>(data);
  const long length = static_cast<long>(header[3]) << 8 | header[4];
  return size >= static_cast<long>(kRecordHeader) + length;
}

std::vector<uint8_t> Conn::TakeDecrypted() {
  std::vector<uint8_t> out;
  // With bytes pending, SSL_read hands them out without touching the input buffer.
  for (int pending = SSL_pending(ssl_); pending > 0; pending = SSL_pending(ssl_)) {
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(pending));
    size_t n = 0;
    ERR_clear_error();
    if (SSL_read_ex(ssl_, out.data() + at, static_cast<size_t>(pending), &n) != 1) n = 0;
    out.resize(at + n);
    if (n == 0) break;
  }
  return out;
}

std::vector<uint8_t> Conn::TakeUndecrypted() {
  std::vector<uint8_t> out(BIO_ctrl_pending(network_in_));
  const int n = out.empty() ? 0 : BIO_read(network_in_, out.data(), static_cast<int>(out.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

nc::Task<nc::IoResult> Conn::Write(std::span<const uint8_t> p) {
  size_t done = 0;
  while (done < p.size()) {
    ERR_clear_error();
    size_t n = 0;
    const int r = SSL_write_ex(ssl_, p.data() + done, p.size() - done, &n);
    if (r != 1) co_return nc::IoResult{done, Failure(SSL_get_error(ssl_, r))};
    if (Error err = co_await Flush()) co_return nc::IoResult{done, err};
    done += n;
  }
  co_return nc::IoResult{done, {}};
}

Error Conn::Failure(int code) {
  // The verification result stays set when verification is skipped: it explains only a
  // handshake that fails.
  const long verify = SSL_get_verify_result(ssl_);
  if (verify != X509_V_OK && !SSL_is_init_finished(ssl_)) {
    ERR_clear_error();
    return Error::New(std::string("tls: failed to verify certificate: ") +
                      X509_verify_cert_error_string(verify));
  }
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (code == SSL_ERROR_SYSCALL && e == 0) {
    return Error::New("tls: connection closed during the exchange");
  }
  if (e == 0) return Error::New("tls: error " + std::to_string(code));
  char text[256];
  ERR_error_string_n(e, text, sizeof(text));
  return Error::New(std::string("tls: ") + text);
}

namespace {
constexpr size_t kKeptFlushBuffer = 64 * 1024;
}  // namespace

nc::Task<Error> Conn::Flush() {
  co_await writing_.Lock();
  Error result;
  // Reused: a connection that sends many small records (DNS queries) allocates nothing.
  std::vector<uint8_t>& out = flush_out_;
  while (BIO_ctrl_pending(network_out_) > 0) {
    out.resize(BIO_ctrl_pending(network_out_));
    const int n = BIO_read(network_out_, out.data(), static_cast<int>(out.size()));
    if (n <= 0) break;
    nc::IoResult w = co_await inner_->Write(std::span<const uint8_t>(out.data(), n));
    if (w.err) {
      result = w.err;
      break;
    }
  }
  if (out.capacity() > kKeptFlushBuffer) std::vector<uint8_t>().swap(out);
  writing_.Unlock();
  co_return result;
}

nc::Task<Error> Conn::Fill() {
  nc::IoResult r = co_await inner_->Read(chunk_);
  if (r.n > 0) BIO_write(network_in_, chunk_.data(), static_cast<int>(r.n));
  if (r.err && r.n == 0) co_return r.err;
  co_return Error{};
}

}  // namespace tarsel::component::tls
