/*
 * Turns identity text, one secret key per line, into a list of identity objects. parseIdentities
 * splits the text and skips empty lines and "#" comments, and ParseIdentity picks the class from
 * the key's prefix. The first bad line stops parsing, and text without keys is an error.
 */
#include "component/age/identity.h"

#include "component/age/hybrid_identity.h"
#include "component/age/x25519_identity.h"

namespace tarsel::component::age {
namespace {

Result<IdentityPtr> ParseIdentity(std::string_view line) {
  // With the separator '1' included, the two prefixes cannot both match a line, so the order of
  // these tests does not matter.
  if (line.starts_with("AGE-SECRET-KEY-1")) {
    Result<std::shared_ptr<X25519Identity>> identity = X25519Identity::Parse(line);
    if (!identity) return identity.error();
    return IdentityPtr(*identity);
  }
  if (line.starts_with("AGE-SECRET-KEY-PQ-1")) {
    Result<std::shared_ptr<HybridIdentity>> identity = HybridIdentity::Parse(line);
    if (!identity) return identity.error();
    return IdentityPtr(*identity);
  }
  return Error::New("unknown identity type");
}

}  // namespace

Result<std::vector<IdentityPtr>> parseIdentities(std::string_view text) {
  std::vector<IdentityPtr> identities;
  int number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.starts_with('#')) continue;
    Result<IdentityPtr> identity = ParseIdentity(line);
    if (!identity) return Errorf("error at line %d: %v", number, identity.error().text());
    identities.push_back(std::move(*identity));
  }
  if (identities.empty()) return Error::New("no identities found");
  return identities;
}

}  // namespace tarsel::component::age
