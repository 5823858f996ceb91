#include "transport/anytls/client.h"

#include <openssl/sha.h>

namespace tarsel::transport::anytls {

PasswordDigest DigestOf(std::string_view password) {
  PasswordDigest d;
  SHA256(reinterpret_cast<const unsigned char*>(password.data()), password.size(), d.data());
  return d;
}

std::vector<uint8_t> AuthMessage(const PasswordDigest& digest, uint16_t padding_length) {
  std::vector<uint8_t> out(digest.begin(), digest.end());
  out.push_back(static_cast<uint8_t>(padding_length >> 8));
  out.push_back(static_cast<uint8_t>(padding_length));
  out.resize(out.size() + padding_length, 0);
  return out;
}

Client::Client(ClientConfig config)
    : digest_(DigestOf(config.Password)),
      config_(std::move(config)),
      padding_(std::make_shared<padding::Scheme>()) {
  session::ClientOptions options;
  options.padding = padding_;
  options.client_metadata = config_.ClientMetadata;
  options.idle_session_check_interval = config_.IdleSessionCheckInterval;
  options.idle_session_timeout = config_.IdleSessionTimeout;
  options.min_idle_session = config_.MinIdleSession;
  options.disable_reuse = config_.DisableReuse;
  session::DialOutFunc dial = [config = config_, digest = digest_,
                               padding = padding_](context::ContextPtr ctx) {
    return DialOut(std::move(ctx), config, digest, padding);
  };
  sessions_ = std::make_shared<session::Client>(std::move(dial), std::move(options));
}

Client::~Client() {
  Close();
}

Error Client::Close() {
  return sessions_->Close();
}

conn::Task<Result<conn::ConnPtr>> Client::DialOut(context::ContextPtr ctx, ClientConfig config,
                                                  PasswordDigest digest,
                                                  std::shared_ptr<padding::Scheme> padding) {
  Result<conn::ConnPtr> raw = co_await config.Dialer->DialContext(ctx, "tcp", config.Server);
  if (!raw) co_return raw.error();
  const std::vector<uint8_t> auth = AuthMessage(digest, padding->Load()->AuthPaddingLength());
  Result<conn::ConnPtr> secured = co_await vmess::StreamTLSConn(ctx, *raw, config.TLS);
  if (!secured) {
    (*raw)->Close();
    co_return secured.error();
  }
  conn::IoResult w = co_await (*secured)->Write(auth);
  if (w.err) {
    (*secured)->Close();
    co_return w.err;
  }
  co_return *secured;
}

conn::Task<Result<conn::ConnPtr>> Client::CreateProxy(context::ContextPtr ctx,
                                                      socks5::AddrView destination) {
  // Copied: the caller's bytes need not outlive the first suspension.
  const std::vector<uint8_t> dest(destination.begin(), destination.end());
  Result<conn::ConnPtr> stream = co_await sessions_->CreateStream(std::move(ctx));
  if (!stream) co_return stream.error();
  conn::IoResult w = co_await (*stream)->Write(dest);
  if (w.err) {
    (*stream)->Close();
    co_return w.err;
  }
  co_return *stream;
}

}  // namespace tarsel::transport::anytls
