/*
 * Builds the settings from an entry's strings and can then add a certificate pin to them.
 * NewRestlsConfig fills in the roots and the clock and sets no pin; SetFingerprint works on its
 * result and leaves the decision to a closure kept in the Config. NewRestls reads none of this.
 */
#include "transport/restls/config.h"

#include <boost/algorithm/string/case_conv.hpp>

#include "common/ntp/clock.h"
#include "component/ca/cert_pool.h"
#include "component/tls/fingerprint.h"

namespace tarsel::transport::restls {

const Error ErrNotSupported = Error::New("restls: protocol not supported by this build");

Hello DefaultHello() {
  return {"Chrome", "106"};
}

namespace {

// Only the browsers a Restls server knows the hellos of; their presets are the engine's own.
Hello HelloNamed(const std::string& fingerprint) {
  // The match is exact, unlike that of the version hint, which is lowered first. An empty name or
  // "edge" ends here with the default hello.
  if (fingerprint != "chrome" && fingerprint != "firefox" && fingerprint != "safari" &&
      fingerprint != "ios")
    return DefaultHello();
  const auto [preset, found] = component::tls::GetFingerprint(fingerprint);
  if (!found) return DefaultHello();
  return {preset.Client, preset.Version};
}

}  // namespace

Result<Config> NewRestlsConfig(const std::string& server_name, const std::string& password,
                               const std::string& version_hint, const std::string& script,
                               const std::string& client_fingerprint) {
  Config config;
  const std::string hint = boost::algorithm::to_lower_copy(version_hint);
  if (hint == "tls12") {
    config.VersionHint = 0x0303;
  } else if (hint == "tls13") {
    config.VersionHint = 0x0304;
  } else {
    return Error::New("invalid version hint: should be either tls12 or tls13");
  }
  config.ServerName = server_name;
  config.Password = password;
  config.Script = script.empty() ? kDefaultScript : script;
  config.ClientHello = HelloNamed(client_fingerprint);
  config.RootCAs = component::ca::GetCertPool();
  config.Time = common::ntp::Now;
  return config;
}

Error SetFingerprint(Config& config, const std::string& fingerprint, const std::string& name) {
  auto pin = component::ca::NewFingerprintVerifier(fingerprint, common::ntp::Now);
  if (!pin) return pin.error();
  config.InsecureSkipVerify = true;
  // The closure owns the verifier and the name because it outlives this call. The name is chosen
  // at each check: pinned for "a.example" in a session to "b.example", the chain is checked for
  // "a.example".
  config.VerifyConnection = [pin = std::move(*pin), name](const std::vector<X509*>& chain,
                                                          const std::string& session_name) {
    return pin(chain, name.empty() ? session_name : name);
  };
  return {};
}

conn::Task<Result<conn::ConnPtr>> NewRestls(context::cancel::ContextPtr, conn::ConnPtr,
                                            const Config*) {
  co_return ErrNotSupported;
}

}  // namespace tarsel::transport::restls
