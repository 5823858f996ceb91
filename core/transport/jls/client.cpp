#include "transport/jls/client.h"

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>

#include "common/ntp/clock.h"
#include "component/ca/cert_pool.h"
#include "component/ca/fingerprint.h"
#include "component/tls/engine/conn.h"
#include "component/tls/fingerprint.h"
#include "component/tls/handshake/codes.h"
#include "component/tls/reality_fallback.h"
#include "transport/jls/hello_proof.h"
#include "transport/jls/seal.h"
#include "transport/jls/server.h"

namespace tarsel::transport::jls {

namespace tls = component::tls;
namespace hs = component::tls::handshake;

namespace {

// A silent site cannot hold the client longer than a browser would wait for a page.
constexpr auto kFallbackTimeout = std::chrono::seconds(30);

Error CheckClientConfig(const std::string& server_name, const std::string& user,
                        const std::string& password) {
  if (server_name.empty()) return Error::New("jls: server name is required");
  if (user.empty()) return Error::New("jls: username is required");
  if (password.empty()) return Error::New("jls: password is required");
  return {};
}

// One handshake's view of the server: did its random prove the user?
struct JlsVerifier {
  User user;
  std::string server_name;
  bool authenticated = false;
  std::weak_ptr<tls::engine::Conn> conn;

  Error VerifyConnection(const std::vector<X509*>& chain) {
    if (auto c = conn.lock()) {
      // Only a TLS 1.3 ServerHello is kept; a TLS 1.2 server is a site, never ours.
      if (ServerHelloProves(user, c->State().ServerHelloMessage())) {
        authenticated = true;
        return {};
      }
    }
    // Not a JLS server: then it must be the site, with a certificate that proves it.
    if (chain.empty()) return Error::New("jls: fallback server sent no certificates");
    component::ca::Clock now = common::ntp::Now;
    return component::ca::VerifyChain(chain, component::ca::GetCertPool().get(), server_name, now,
                                      false);
  }
};

// A fingerprint's hello offers exactly the configured protocols; the application-settings
// extensions only go with "h2".
void OverrideHelloAlpn(hs::HelloLayout& layout, const std::vector<std::string>& protocols) {
  const bool h2 = std::find(protocols.begin(), protocols.end(), "h2") != protocols.end();
  layout.alpn_fixed = true;
  bool had_alpn = false;
  std::vector<hs::ExtensionLayout> kept;
  for (auto& e : layout.extensions) {
    if (e.type == hs::extension::kAlpn) {
      had_alpn = true;
      if (protocols.empty()) continue;
      e.protocols = protocols;
    }
    if (!h2 && (e.type == hs::extension::kApplicationSettings ||
                e.type == hs::extension::kApplicationSettingsOld))
      continue;
    kept.push_back(std::move(e));
  }
  if (!had_alpn && !protocols.empty()) {
    hs::ExtensionLayout alpn;
    alpn.type = hs::extension::kAlpn;
    alpn.protocols = protocols;
    // Before a pre_shared_key, which must stay last.
    auto at = kept.end();
    if (!kept.empty() && kept.back().type == hs::extension::kPreSharedKey) --at;
    kept.insert(at, std::move(alpn));
  }
  layout.extensions = std::move(kept);
}

// What a browser does on a site it reached: asks for the home page once (HTTP/2 when the
// site chose it). Nothing of it is reported.
conn::Task<void> FetchHomePage(std::shared_ptr<tls::engine::Conn> t, std::string server_name,
                               std::string user_agent) {
  const std::string cookie = tls::PaddingCookie();
  (void)t->SetDeadline(conn::Clock::now() + kFallbackTimeout);
  if (t->State().NegotiatedProtocol() == "h2") {
    co_await tls::RequestHomePageH2(*t, server_name, user_agent, cookie);
  } else {
    const std::string request = "GET / HTTP/1.1\r\nHost: " + server_name +
                                "\r\nUser-Agent: " + user_agent + "\r\nCookie: " + cookie +
                                "\r\nAccept-Encoding: gzip\r\n\r\n";
    const auto bytes =
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(request.data()), request.size());
    conn::IoResult w = co_await t->Write(bytes);
    std::vector<uint8_t> head(4096);
    if (!w.err) (void)co_await t->Read(head);
  }
  (void)t->Close();
}

}  // namespace

Result<ClientConfig> NewClientConfig(const std::string& server_name, const std::string& user,
                                     const std::string& password,
                                     std::optional<std::vector<std::string>> alpn) {
  if (Error err = CheckClientConfig(server_name, user, password)) return err;
  return ClientConfig{user, password, server_name, std::move(alpn), ""};
}

conn::Task<Result<conn::ConnPtr>> NewClient(context::cancel::ContextPtr ctx, conn::ConnPtr c,
                                            const ClientConfig* config) {
  if (config == nullptr) co_return Error::New("jls: nil client config");
  if (Error err = CheckClientConfig(config->ServerName, config->Username, config->Password))
    co_return err;

  auto verifier = std::make_shared<JlsVerifier>();
  verifier->user = {config->Username, config->Password};
  verifier->server_name = config->ServerName;
  // The verifier alone decides; no tickets, as a resumed session's hello carries no proof.
  auto tls_config = std::make_shared<component::ca::TLSConfig>();
  tls_config->ServerName = config->ServerName;
  tls_config->NextProtos = config->ALPN.value_or(std::vector<std::string>{"h2", "http/1.1"});
  tls_config->RootCAs = component::ca::GetCertPool();
  tls_config->Time = common::ntp::Now;
  tls_config->VerifyConnection = [verifier](const std::vector<X509*>& chain, const std::string&) {
    return verifier->VerifyConnection(chain);
  };

  const auto [preset, fingerprinted] = tls::GetFingerprint(config->ClientFingerprint);
  std::shared_ptr<tls::engine::Conn> t;
  if (fingerprinted) {
    auto made = tls::UClient(c, tls_config, preset);
    if (!made) co_return made.error();
    t = *made;
    if (config->ALPN) {
      const std::vector<std::string> protocols = *config->ALPN;
      if (Error err = t->EditHello([&](hs::HelloLayout& l) { OverrideHelloAlpn(l, protocols); }))
        co_return err;
    }
  } else {
    t = tls::engine::Client(c, tls_config);
  }
  verifier->conn = t;
  const User user = verifier->user;
  t->SetHelloSealer([user](hs::ClientHello& hello) { return SealClientHello(hello, user); });

  if (Error err = co_await t->HandshakeContext(std::move(ctx))) co_return err;
  if (verifier->authenticated) {
    if (t->State().Version() == hs::version::kTls13) co_return conn::ConnPtr(t);
    (void)t->Close();
    co_return ErrAuthenticationFailed;
  }
  if (fingerprinted) {
    co_await FetchHomePage(t, config->ServerName, preset.Client);
  } else {
    (void)t->Close();
  }
  co_return ErrAuthenticationFailed;
}

}  // namespace tarsel::transport::jls
