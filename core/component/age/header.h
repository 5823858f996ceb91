#pragma once
// The age header: version line, recipient stanzas and the MAC line, then the binary payload.
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/result.h"
#include "component/age/primitives.h"

namespace tarsel::component::age {

struct Stanza {
  std::string type;
  std::vector<std::string> args;
  Bytes body;
};

// The one argument of a recipient stanza, base64-decoded, when it is `share_size` bytes long
// and the body holds a wrapped file key (32 bytes); else the error `invalid`.
Result<std::string> RecipientShare(const Stanza& stanza, size_t share_size,
                                   std::string_view invalid);

struct Header {
  std::vector<Stanza> recipients;
  Bytes mac;
  // The header bytes the MAC covers: everything up to and including "---".
  std::string_view mac_input;
  // What follows the header: the payload nonce and the encrypted stream.
  std::string_view payload;
};

// Parses the header of a binary age file; `file` must outlive the result.
Result<Header> ParseHeader(std::string_view file);

// Checks the MAC with the file key: "bad header MAC" when it does not match.
Error VerifyHeaderMAC(const Header& header, std::span<const uint8_t> file_key);

}  // namespace tarsel::component::age
