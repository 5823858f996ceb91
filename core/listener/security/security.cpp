#include "listener/security/security.h"

#include <map>

#include <boost/asio/co_spawn.hpp>

#include "component/ca/keypair.h"
#include "context/cancel/context.h"
#include "listener/inner/inner.h"
#include "log/log.h"

namespace tarsel::listener::security {

namespace asio = boost::asio;
namespace tls = component::tls;
namespace shadowtls = transport::shadowtls;
namespace jls = transport::jls;

namespace {

bool HasCertificate(const Settings& s) {
  return !s.Certificate.empty() && !s.PrivateKey.empty();
}

bool HasReality(const Settings& s) {
  return !s.RealityConfig.PrivateKey.empty();
}

// The TLS server of the certificate, with the client certificate policy. Only the verifying
// policies read the roots. Client certificates are checked in the handshake, so a client that
// fails the policy never reaches the listener.
Result<tls::ServerContextPtr> BuildTLS(const Settings& s, tls::ClientAuthType policy) {
  tls::ServerConfig config;
  auto loader = component::ca::NewTLSKeyPairLoader(s.Certificate, s.PrivateKey);
  if (!loader) return loader.error();
  config.Certificate = *loader;
  // OpenSSL 3.0 has no server side of Encrypted Client Hello: refused rather than served
  // without it.
  if (!s.EchKey.empty()) return Error::New("ech-key is not supported by this build");
  config.ClientAuth = policy;
  if (policy == tls::ClientAuthType::VerifyClientCertIfGiven ||
      policy == tls::ClientAuthType::RequireAndVerifyClientCert) {
    auto roots = component::ca::LoadCertificates(s.ClientAuthCert);
    if (!roots) return roots.error();
    config.ClientCAs = *roots;
  }
  config.NextProtos = s.NextProtos;
  return tls::ServerContext::New(std::move(config));
}

}  // namespace

// Static and by value: the task outlives the accept callback that starts it.
conn::Task<void> Layer::SecureThenServe(Layer layer, std::function<void(conn::ConnPtr)> next,
                                        conn::ConnPtr raw) {
  auto secured = co_await layer.Handshake(raw);
  if (!secured) {
    (void)raw->Close();
    co_return;
  }
  next(*secured);
}

tls::ClientAuthType ClientAuthPolicy(const std::string& type, const std::string& cert) {
  tls::ClientAuthType policy = tls::ClientAuthType::NoClientCert;
  if (type == "request") {
    policy = tls::ClientAuthType::RequestClientCert;
  } else if (type == "require-any") {
    policy = tls::ClientAuthType::RequireAnyClientCert;
  } else if (type == "verify-if-given") {
    policy = tls::ClientAuthType::VerifyClientCertIfGiven;
  } else if (type == "require-and-verify") {
    policy = tls::ClientAuthType::RequireAndVerifyClientCert;
  }
  if (policy == tls::ClientAuthType::NoClientCert && !cert.empty())
    policy = tls::ClientAuthType::RequireAndVerifyClientCert;
  return policy;
}

namespace {

shadowtls::HandshakeConfig ShadowTLSSite(const std::shared_ptr<constant::Tunnel>& tunnel,
                                         const config::ShadowTLSHandshake& site) {
  shadowtls::DialFunc dial = [tunnel, proxy = site.Proxy](context::cancel::ContextPtr,
                                                          const std::string&,
                                                          const std::string& address) {
    return inner::HandleTcp(tunnel, address, proxy);
  };
  return {site.Dest, std::move(dial)};
}

Result<std::shared_ptr<const shadowtls::ServerConfig>> BuildShadowTLS(
    const config::ShadowTLS& c, std::shared_ptr<constant::Tunnel> tunnel) {
  std::optional<std::map<std::string, shadowtls::HandshakeConfig>> per_name;
  if (c.Version >= 2 && !c.HandshakeForServerName.empty()) {
    per_name.emplace();
    for (const auto& [name, site] : c.HandshakeForServerName)
      (*per_name)[name] = ShadowTLSSite(tunnel, site);
  }
  std::vector<shadowtls::User> users;
  for (const auto& u : c.Users)
    users.push_back({u.Name, u.Password});
  const int wildcard = static_cast<int>(shadowtls::ParseWildcardSNI(c.WildcardSNI));
  shadowtls::HandshakeConfig site;
  if (!c.Handshake.Dest.empty()) site = ShadowTLSSite(tunnel, c.Handshake);
  auto built = shadowtls::NewServerConfig(c.Version, c.Password, std::move(users), std::move(site),
                                          std::move(per_name), c.StrictMode, wildcard);
  if (!built) return built.error();
  return std::make_shared<const shadowtls::ServerConfig>(std::move(*built));
}

// Each listener gets its own certificate (made by the builder); the real site is reached as
// the entry's "proxy" says.
Result<std::shared_ptr<const jls::ServerConfig>> BuildJLS(
    const config::JLSConfig& c, std::shared_ptr<constant::Tunnel> tunnel) {
  std::vector<jls::User> users;
  for (const auto& u : c.Users)
    users.push_back({u.Username, u.Password});
  jls::DialFunc dial = [tunnel = std::move(tunnel), proxy = c.Proxy](context::cancel::ContextPtr,
                                                                     const std::string&,
                                                                     const std::string& address) {
    return inner::HandleTcp(tunnel, address, proxy);
  };
  auto built =
      jls::NewServerConfig(c.SNI, c.Dest, std::move(users), c.RateLimit, std::move(dial), c.ALPN);
  if (!built) return built.error();
  return std::make_shared<const jls::ServerConfig>(std::move(*built));
}

}  // namespace

Result<Layer> New(const Settings& s, std::shared_ptr<constant::Tunnel> tunnel,
                  const Modes& offered) {
  Layer layer;
  const tls::ClientAuthType policy = ClientAuthPolicy(s.ClientAuthType, s.ClientAuthCert);
  if (HasCertificate(s)) {
    auto built = BuildTLS(s, policy);
    if (!built) return built.error();
    layer.tls_ = *built;
  } else if (policy != tls::ClientAuthType::NoClientCert) {
    return Error::New("client-auth requires certificate");
  }

  std::vector<std::string> modes;
  if (layer.tls_) modes.push_back("certificate");
  if (offered.Reality && HasReality(s)) modes.push_back("reality");
  if (offered.TLSMirror && s.TLSMirror) modes.push_back("tlsmirror");
  if (offered.Camouflage && s.ShadowTLS) modes.push_back("shadow-tls");
  if (offered.Camouflage && s.ResTLS) modes.push_back("res-tls");
  if (offered.Camouflage && s.JLS) modes.push_back("jls");
  if (modes.size() > 1) {
    std::string names = modes[0];
    for (size_t i = 1; i < modes.size(); ++i)
      names += ", " + modes[i];
    return Error::New("security modes are mutually exclusive: " + names);
  }
  if (modes.empty()) return layer;
  const std::string& mode = modes[0];
  if (offered.OverMkcp) {
    const std::map<std::string, std::string> kTcpOnly = {
        {"shadow-tls", "ShadowTLS"}, {"res-tls", "Restls"}, {"jls", "JLS"}};
    if (auto it = kTcpOnly.find(mode); it != kTcpOnly.end())
      return Error::New(it->second + " only supports TCP transports");
  }
  if (mode == "certificate") {
    layer.mode_ = mode;
  } else if (mode == "reality") {
    auto built = reality::Builder::Build(s.RealityConfig, std::move(tunnel));
    if (!built) return built.error();
    layer.reality_ = *built;
    layer.mode_ = mode;
  } else if (mode == "shadow-tls") {
    auto built = BuildShadowTLS(s.ShadowTLSLayer, std::move(tunnel));
    if (!built) return built.error();
    layer.shadow_tls_ = *built;
    layer.mode_ = mode;
  } else if (mode == "tlsmirror") {
    auto site = TLSMirrorSite::New(s.TLSMirrorLayer, std::move(tunnel));
    if (!site) return site.error();
    layer.tlsmirror_ = std::move(*site);
    layer.mode_ = mode;
  } else if (mode == "jls") {
    auto built = BuildJLS(s.JLSLayer, std::move(tunnel));
    if (!built) return built.error();
    layer.jls_ = *built;
    layer.mode_ = mode;
  } else {
    // The other camouflage layers are not in this build yet: refused rather than served bare.
    return Error::New(mode + " is not supported by this build");
  }
  return layer;
}

Result<Layer> NewForProxy(const Settings& s, std::shared_ptr<constant::Tunnel> tunnel) {
  Layer layer;
  const tls::ClientAuthType policy = ClientAuthPolicy(s.ClientAuthType, s.ClientAuthCert);
  if (HasReality(s)) {
    if (HasCertificate(s)) return Error::New("certificate is unavailable in reality");
    if (policy != tls::ClientAuthType::NoClientCert)
      return Error::New("client-auth is unavailable in reality");
    auto built = reality::Builder::Build(s.RealityConfig, std::move(tunnel));
    if (!built) return built.error();
    layer.reality_ = *built;
    layer.mode_ = "reality";
    return layer;
  }
  if (HasCertificate(s)) {
    auto built = BuildTLS(s, policy);
    if (!built) return built.error();
    layer.tls_ = *built;
    layer.mode_ = "certificate";
    return layer;
  }
  // A client certificate policy without a certificate would leave the listener open to
  // everyone while its settings say otherwise.
  if (policy != tls::ClientAuthType::NoClientCert)
    return Error::New("client-auth requires certificate");
  return layer;
}

conn::Task<Result<conn::ConnPtr>> Layer::Handshake(conn::ConnPtr raw) const {
  if (tlsmirror_) co_return co_await tlsmirror_->Serve(std::move(raw));
  if (shadow_tls_) {
    auto stream =
        co_await shadowtls::Server(context::cancel::Context::Background(), raw, shadow_tls_.get());
    // Visitors relayed to the site end here too; the reason is worth a debug line.
    if (!stream) log::Debugln("[ShadowTLS] %s", stream.error());
    co_return stream;
  }
  if (jls_) {
    // Visitors were relayed to the real site; nothing is logged for them.
    co_return co_await jls::Server(context::cancel::Context::Background(), raw, jls_.get());
  }
  if (reality_) co_return co_await reality::Builder::Handshake(reality_, std::move(raw));
  if (!tls_) co_return raw;
  auto server = tls::Server(raw, tls_);
  if (!server) co_return server.error();
  if (Error err = co_await (*server)->HandshakeContext(nullptr)) co_return err;
  co_return conn::ConnPtr(*server);
}

std::function<void(conn::ConnPtr)> Layer::Guard(std::function<void(conn::ConnPtr)> next) const {
  if (mode_.empty()) return next;
  Layer self = *this;
  return [self, next = std::move(next)](conn::ConnPtr raw) {
    const std::string mode = self.mode_;
    asio::co_spawn(
        raw->get_executor(), SecureThenServe(self, next, raw),
        [raw, mode](std::exception_ptr failure) {
          if (!failure) return;
          // A handshake that broke down costs this stream only.
          std::string what = "unknown";
          try {
            std::rethrow_exception(failure);
          } catch (const std::exception& e) {
            what = e.what();
          } catch (...) {
          }
          if (mode == "reality")
            log::Errorln("reality server panic: %s\n%s", what, "(no stack trace in this build)");
          if (mode == "tlsmirror")
            log::Errorln("tlsmirror server panic: %s\n%s", what, "(no stack trace in this build)");
          if (mode == "shadow-tls")
            log::Errorln("shadowtls server panic: %s\n%s", what, "(no stack trace in this build)");
          (void)raw->Close();
        });
  };
}

}  // namespace tarsel::listener::security
