#include "adapter/tls_stream.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <array>
#include <boost/asio/ip/address.hpp>
#include <vector>

#include "common/errors/errors.h"

namespace tarsel::adapter {
namespace conn = common::net::conn;

namespace {

std::string OpenSslText() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return text.data();
}

}  // namespace

TlsStream::TlsStream(conn::ConnPtr upstream, component::ca::TLSConfigPtr config, SSL* ssl)
    : up_(std::move(upstream)), config_(std::move(config)), ssl_(ssl) {
  network_in_ = BIO_new(BIO_s_mem());
  network_out_ = BIO_new(BIO_s_mem());
  // A drained input buffer means "wait for more", not end of stream.
  BIO_set_mem_eof_return(network_in_, -1);
  SSL_set_bio(ssl_, network_in_, network_out_);
  SSL_set_connect_state(ssl_);
}

TlsStream::~TlsStream() {
  SSL_free(ssl_);
}

conn::Task<Result<std::shared_ptr<TlsStream>>> TlsStream::Handshake(
    conn::ConnPtr upstream, component::ca::TLSConfigPtr config, std::string host) {
  SSL* ssl = SSL_new(config->ctx.get());
  if (ssl == nullptr) co_return Error::New("tls: " + OpenSslText());
  auto stream = std::make_shared<TlsStream>(std::move(upstream), config, ssl);

  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  if (!ec) {
    // No server name indication for an address; the certificate must name the address.
    if (!config->InsecureSkipVerify && !config->VerifyConnection &&
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) != 1) {
      co_return Error::New("tls: invalid server address " + host);
    }
  } else {
    component::ca::TLSConfig named = *config;
    if (named.ServerName.empty()) named.ServerName = host;
    if (Error err = component::ca::PrepareClient(named, ssl)) co_return err;
  }

  while (true) {
    const int ret = SSL_do_handshake(ssl);
    Error flushed = co_await stream->Flush();
    if (ret == 1) {
      if (flushed) co_return flushed;
      break;
    }
    if (SSL_get_error(ssl, ret) != SSL_ERROR_WANT_READ) {
      co_return stream->Failure(ret, "handshake");
    }
    if (flushed) co_return flushed;
    if (Error err = co_await stream->Fill()) co_return err;
  }
  co_return stream;
}

Error TlsStream::Failure(int ret, const char* what) {
  const int kind = SSL_get_error(ssl_, ret);
  const long verify = SSL_get_verify_result(ssl_);
  if (verify != X509_V_OK) {
    ERR_clear_error();
    return Error::New(std::string("tls: failed to verify certificate: ") +
                      X509_verify_cert_error_string(verify));
  }
  if (kind == SSL_ERROR_ZERO_RETURN) return conn::kEOF;
  return Error::New(std::string("tls: ") + what + ": " + OpenSslText());
}

conn::Task<Error> TlsStream::Flush() {
  std::vector<uint8_t> pending;
  char* data = nullptr;
  const long n = BIO_get_mem_data(network_out_, &data);
  if (n <= 0) co_return Error{};
  pending.assign(data, data + n);
  (void)BIO_reset(network_out_);
  auto written = co_await up_->Write(pending);
  co_return written.err;
}

conn::Task<Error> TlsStream::Fill() {
  std::array<uint8_t, 16 * 1024> chunk{};
  auto got = co_await up_->Read(chunk);
  if (got.n > 0) BIO_write(network_in_, chunk.data(), static_cast<int>(got.n));
  if (got.n == 0 && got.err) co_return got.err;
  co_return Error{};
}

conn::Task<conn::IoResult> TlsStream::Read(std::span<uint8_t> p) {
  if (p.empty()) co_return conn::IoResult{};
  while (true) {
    size_t n = 0;
    const int ret = SSL_read_ex(ssl_, p.data(), p.size(), &n);
    // Reading may produce records of its own (alerts, key updates).
    Error flushed = co_await Flush();
    if (ret == 1) co_return conn::IoResult{n, flushed};
    if (SSL_get_error(ssl_, ret) != SSL_ERROR_WANT_READ) {
      co_return conn::IoResult{0, Failure(ret, "read")};
    }
    if (flushed) co_return conn::IoResult{0, flushed};
    if (Error err = co_await Fill()) co_return conn::IoResult{0, err};
  }
}

conn::Task<conn::IoResult> TlsStream::Write(std::span<const uint8_t> p) {
  if (p.empty()) co_return conn::IoResult{};
  size_t n = 0;
  // Memory buffers take everything at once.
  const int ret = SSL_write_ex(ssl_, p.data(), p.size(), &n);
  if (ret != 1) co_return conn::IoResult{0, Failure(ret, "write")};
  Error flushed = co_await Flush();
  co_return conn::IoResult{flushed ? 0 : n, flushed};
}

}  // namespace tarsel::adapter
