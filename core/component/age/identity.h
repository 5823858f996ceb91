#pragma once
// Age identities: the secret keys that unwrap a file key from a recipient stanza.
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/errors/result.h"
#include "component/age/header.h"

namespace tarsel::component::age {

class Identity {
 public:
  virtual ~Identity() = default;
  // The file key when a stanza was made for this identity, nothing when none was; an error
  // when a stanza of this identity's kind is malformed.
  virtual Result<std::optional<Bytes>> Unwrap(const std::vector<Stanza>& stanzas) const = 0;
};

using IdentityPtr = std::shared_ptr<const Identity>;

// Identities in the age identity-file syntax: one per line, empty lines and "#" comments
// skipped. Fails with "error at line %d: ..." for the first bad line (the key itself never
// appears) and with "no identities found" for a text without any.
Result<std::vector<IdentityPtr>> parseIdentities(std::string_view text);

}  // namespace tarsel::component::age
