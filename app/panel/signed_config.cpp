/*
 * Turns a bootstrap document into a configuration only after its signature holds. The checks run
 * from the key through the two signature fields to the signature itself, and the payload is parsed
 * last, from the very bytes that were verified. The first failing check ends the work with its
 * reason and no payload.
 */
#include "app/panel/signed_config.h"

#include <nlohmann/json.hpp>

#include "app/panel/build_settings.h"
#include "app/panel/ed25519_verify.h"
#include "app/panel/json_readers.h"
#include "app/shell/base64_text.h"
#include "app/shell/strict_utf8.h"

namespace nerovik::panel {
namespace {

SignedConfigResult rejected(const char* reason) {
  return {std::nullopt, QString::fromLatin1(reason)};
}

// A signed payload may itself hold members with these names; they are removed so that they do not
// pass as configuration.
Json withoutSignatureMembers(Json object) {
  object.erase("sig");
  object.erase("sig_payload");
  return object;
}

}  // namespace

SignedConfigResult verifySignedConfig(const Json& document) {
  return verifySignedConfig(document, buildSettings().configPublicKey);
}

SignedConfigResult verifySignedConfig(const Json& document, const QString& keyText) {
  // Fails closed: the configuration decides where the sign-in token goes, so a build without
  // a key uses none at all (the built-in API base still works).
  const auto key = shell::decodeBase64IgnoringSpace(keyText);
  // An Ed25519 public key is 32 bytes, so a well-formed base64 text of another length is refused
  // as well.
  if (!key || key->size() != 32) return rejected("invalid NV_CONFIG_PUBKEY");

  const Json* payloadText = member(document, "sig_payload");
  const Json* signatureText = member(document, "sig");
  // The type is tested before get<std::string>(), which throws for anything but a text.
  if (!payloadText || !signatureText || !payloadText->is_string() || !signatureText->is_string())
    return rejected("unsigned");
  const auto payload =
      shell::decodeBase64IgnoringSpace(QString::fromStdString(payloadText->get<std::string>()));
  const auto signature =
      shell::decodeBase64IgnoringSpace(QString::fromStdString(signatureText->get<std::string>()));
  if (!payload || !signature) return rejected("malformed signature fields");
  if (!ed25519Verify(*payload, *key, *signature)) return rejected("bad signature");

  const auto text = shell::strictUtf8(*payload);
  if (!text) return rejected("payload is not JSON");
  Json parsed = Json::parse(text->toStdString(), nullptr, /*allow_exceptions=*/false);
  // With exceptions off, a syntax error comes back as a discarded value and has to be tested for.
  if (parsed.is_discarded()) return rejected("payload is not JSON");
  if (!parsed.is_object()) return rejected("payload is not an object");
  return {withoutSignatureMembers(std::move(parsed)), {}};
}

}  // namespace nerovik::panel
