/*
 * Parses the identity texts, removes the armour and hands the binary file to Decrypt. Decrypt asks
 * the identities in order for the file key and commits to the first that yields one. Failures at
 * any step come back as the error of the Result.
 */
#include "component/age/age.h"

#include <openssl/crypto.h>

#include "component/age/armor.h"
#include "component/age/header.h"
#include "component/age/identity.h"
#include "component/age/payload.h"

namespace tarsel::component::age {
namespace {

Result<std::string> Decrypt(std::string_view file, const std::vector<IdentityPtr>& identities) {
  if (identities.empty()) return Error::New("no identities specified");
  Result<Header> header = ParseHeader(file);
  if (!header) return header.error();
  for (const IdentityPtr& identity : identities) {
    Result<std::optional<Bytes>> file_key = identity->Unwrap(header->recipients);
    if (!file_key) return file_key.error();
    // An empty result means that this identity fits no recipient, so the next one is tried; an
    // error ends the search.
    if (!file_key->has_value()) continue;
    Bytes key = std::move(**file_key);
    // The MAC is checked before the payload is touched, so a changed header yields no plaintext.
    // Both outcomes pass through the cleanse below, which wipes the file key.
    const Error mac = VerifyHeaderMAC(*header, key);
    Result<std::string> plaintext =
        mac ? Result<std::string>(mac) : DecryptPayload(key, header->payload);
    OPENSSL_cleanse(key.data(), key.size());
    return plaintext;
  }
  return Error::New("no identity matched any of the recipients");
}

}  // namespace

bool IsArmored(std::string_view data) {
  return data.starts_with(kArmorHeader);
}

Result<std::string> DecryptBytes(std::string_view data,
                                 const std::vector<std::string>& identities) {
  // This comes before the identities are parsed, so a malformed identity is no error for plain
  // content.
  if (!IsArmored(data)) return std::string(data);
  std::vector<IdentityPtr> parsed;
  for (const std::string& text : identities) {
    Result<std::vector<IdentityPtr>> some = parseIdentities(text);
    if (!some) return some.error();
    parsed.insert(parsed.end(), some->begin(), some->end());
  }
  // With no identity there is nothing to try: refuse before reading further.
  if (parsed.empty()) return Error::New("no identities specified");
  Result<std::string> file = Dearmor(data);
  if (!file) return file.error();
  return Decrypt(*file, parsed);
}

}  // namespace tarsel::component::age
