/*
 * Turns a PEM text into the server's ECH keys in two steps. DecodePem finds the first usable block
 * and decodes its body, and UnmarshalECHKeys splits those bytes into pairs of private key and
 * config. LoadECHKeyPEM joins the two, accepting just one block type and no text after the block.
 */
#include "component/ech/keys.h"

#include <optional>
#include <string>

#include "common/utils/base64.h"

namespace tarsel::component::ech {

namespace {

// Takes a 2-byte length and its payload off the front of `in`. On failure both arguments stay as
// they were: {0, 4, 1, 2} promises 4 bytes but holds 2.
bool Prefixed(std::span<const uint8_t>& in, std::vector<uint8_t>& out) {
  if (in.size() < 2) return false;
  const size_t n = size_t{static_cast<uint16_t>(in[0] << 8 | in[1])};
  if (in.size() < 2 + n) return false;
  out.assign(in.begin() + 2, in.begin() + 2 + static_cast<ptrdiff_t>(n));
  in = in.subspan(2 + n);
  return true;
}

struct PemBlock {
  std::string type;
  std::vector<uint8_t> bytes;
  // A view into the text given to DecodePem, valid only as long as that text.
  std::string_view rest;
};

// The first PEM block of `text` (text before it is skipped), or nothing when there is no
// well-formed one. Headers inside the block are not used by this format and are refused.
std::optional<PemBlock> DecodePem(std::string_view text) {
  static constexpr std::string_view kBegin = "-----BEGIN ";
  static constexpr std::string_view kDashes = "-----";
  for (size_t at = text.find(kBegin); at != std::string_view::npos;
       at = text.find(kBegin, at + 1)) {
    // A block must begin at the start of a line; a marker in mid-line is passed over.
    if (at != 0 && text[at - 1] != '\n') continue;
    const size_t type_at = at + kBegin.size();
    const size_t type_end = text.find(kDashes, type_at);
    // With no dashes left, no later block can begin either, so the search ends here.
    if (type_end == std::string_view::npos) return std::nullopt;
    size_t line_end = type_end + kDashes.size();
    if (line_end < text.size() && text[line_end] == '\r') ++line_end;
    if (line_end >= text.size() || text[line_end] != '\n') continue;
    PemBlock block;
    block.type = std::string(text.substr(type_at, type_end - type_at));
    const std::string end_line = "-----END " + block.type + "-----";
    // The end marker must repeat the block's type; without one the search moves on to the next
    // BEGIN.
    const size_t end_at = text.find(end_line, line_end + 1);
    if (end_at == std::string_view::npos) continue;
    std::string body;
    for (char c : text.substr(line_end + 1, end_at - line_end - 1))
      if (c != '\n' && c != '\r' && c != ' ' && c != '\t') body += c;
    auto bytes = common::utils::DecodeStdBase64(body);
    if (!bytes) continue;
    block.bytes = std::move(*bytes);
    // One line break after the end marker belongs to the block. A second one stays in `rest`, and
    // LoadECHKeyPEM then refuses the text.
    std::string_view rest = text.substr(end_at + end_line.size());
    if (rest.starts_with("\r\n")) {
      rest.remove_prefix(2);
    } else if (rest.starts_with("\n")) {
      rest.remove_prefix(1);
    }
    block.rest = rest;
    return block;
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<EncryptedClientHelloKey>> UnmarshalECHKeys(std::span<const uint8_t> raw) {
  std::vector<EncryptedClientHelloKey> keys;
  // Each pass takes at least 4 bytes, the two lengths, so the loop ends. A zero length is accepted
  // and gives an empty field.
  while (!raw.empty()) {
    EncryptedClientHelloKey key;
    if (!Prefixed(raw, key.PrivateKey)) return Error::New("error parsing private key");
    if (!Prefixed(raw, key.Config)) return Error::New("error parsing config");
    keys.push_back(std::move(key));
  }
  if (keys.empty()) return Error::New("empty ECH keys");
  return keys;
}

Result<std::vector<EncryptedClientHelloKey>> LoadECHKeyPEM(std::string_view pem) {
  auto block = DecodePem(pem);
  // The type is compared exactly, so a trailing blank in it is refused.
  if (!block || block->type != "ECH KEYS" || !block->rest.empty())
    return Error::New("invalid ECH keys pem");
  auto keys = UnmarshalECHKeys(block->bytes);
  if (!keys) return Errorf("parse ECH keys: %w", keys.error());
  return keys;
}

}  // namespace tarsel::component::ech
