/*
 * Splits a binary age file into recipient stanzas, MAC and payload, and checks the MAC once a file
 * key is known. ParseHeader consumes the header line by line and records the exact bytes the MAC
 * covers, which VerifyHeaderMAC later reads through a view into the caller's buffer.
 * RecipientShare checks the stanza shape before an identity tries to unwrap a key from it.
 */
#include "component/age/header.h"

#include "common/convert/base64.h"

namespace tarsel::component::age {
namespace {

using common::convert::DecodeBase64;
using common::convert::EncodeBase64;
using common::convert::kRawStdEncoding;

constexpr std::string_view kVersionLine = "age-encryption.org/v1\n";
constexpr size_t kStanzaColumns = 64;

Error HeaderError(std::string_view what) {
  return Error::New("failed to read header: " + std::string(what));
}

// Unpadded Base64 in its one canonical form (no stray bits, no line breaks).
std::optional<Bytes> DecodeCanonical(std::string_view text) {
  // A "\r" can get this far, since NextLine splits on "\n" alone.
  if (text.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  Result<std::string> decoded = DecodeBase64(kRawStdEncoding, text);
  // Encoding again exposes stray bits: "AA" and "AB" both carry one zero byte, but only "AA" is
  // what the encoder writes.
  if (!decoded || EncodeBase64(kRawStdEncoding, *decoded) != text) return std::nullopt;
  return Bytes(decoded->begin(), decoded->end());
}

// The next line without its "\n"; empty when there is no "\n".
std::optional<std::string_view> NextLine(std::string_view& rest) {
  const size_t end = rest.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end + 1);
  return line;
}

bool ValidArgument(std::string_view arg) {
  if (arg.empty()) return false;
  for (char c : arg) {
    if (c < 33 || c > 126) return false;
  }
  return true;
}

}  // namespace

Result<Header> ParseHeader(std::string_view file) {
  if (!file.starts_with(kVersionLine)) return HeaderError("unknown format or version");
  std::string_view rest = file.substr(kVersionLine.size());
  Header header;
  while (true) {
    const std::string_view line_start = rest;
    std::optional<std::string_view> line = NextLine(rest);
    if (!line) return HeaderError("unexpected end of header");
    if (line->starts_with("--- ") || *line == "---") {
      // `line_start` points into `file`, so the difference is the offset of this line. Adding 3
      // takes in the dashes but not the space or the MAC, which cannot cover itself.
      header.mac_input = file.substr(0, line_start.data() - file.data() + 3);
      // A bare "---" or "--- " has no MAC text and fails below. A 32-byte MAC takes 43 characters.
      std::optional<Bytes> mac = line->size() > 4 ? DecodeCanonical(line->substr(4)) : std::nullopt;
      if (!mac || mac->size() != 32) return HeaderError("malformed closing line");
      header.mac = std::move(*mac);
      header.payload = rest;
      break;
    }
    if (!line->starts_with("-> ")) return HeaderError("malformed stanza opening line");
    Stanza stanza;
    std::string_view args = line->substr(3);
    while (true) {
      const size_t space = args.find(' ');
      const std::string_view arg = args.substr(0, space);
      // Two spaces in a row, or one at the end of the line, produce an empty argument and are
      // refused here. That also lets an empty type mean "not set yet" below.
      if (!ValidArgument(arg)) return HeaderError("malformed stanza");
      if (stanza.type.empty()) {
        stanza.type = std::string(arg);
      } else {
        stanza.args.emplace_back(arg);
      }
      if (space == std::string_view::npos) break;
      args.remove_prefix(space + 1);
    }
    // The body: full lines of 64 columns, ended by a shorter (possibly empty) one.
    while (true) {
      std::optional<std::string_view> body_line = NextLine(rest);
      if (!body_line) return HeaderError("unexpected end of header");
      std::optional<Bytes> chunk = DecodeCanonical(*body_line);
      if (body_line->size() > kStanzaColumns || !chunk) return HeaderError("malformed body line");
      stanza.body.insert(stanza.body.end(), chunk->begin(), chunk->end());
      // A 32-byte body is a single line of 43 columns. A 48-byte body fills 64 columns exactly, so
      // an empty line must follow to end it.
      if (body_line->size() < kStanzaColumns) break;
    }
    header.recipients.push_back(std::move(stanza));
  }
  if (header.recipients.empty()) return HeaderError("no recipients");
  return header;
}

Error VerifyHeaderMAC(const Header& header, std::span<const uint8_t> file_key) {
  // The MAC key is derived from the file key under the label "header" and must be derived the same
  // way by the writer, or the comparison fails.
  const Bytes key = HKDF(file_key, {}, "header", 32);
  if (!EqualBytes(HMACSHA256(key, AsBytes(header.mac_input)), header.mac)) {
    return Error::New("bad header MAC");
  }
  return {};
}

Result<std::string> RecipientShare(const Stanza& stanza, size_t share_size,
                                   std::string_view invalid) {
  if (stanza.args.size() != 1) return Error::New(std::string(invalid));
  Result<std::string> share =
      common::convert::DecodeBase64(common::convert::kRawStdEncoding, stanza.args[0]);
  // The 32 body bytes are a 16-byte file key and its 16-byte authentication tag.
  if (!share || share->size() != share_size || stanza.body.size() != 32) {
    return Error::New(std::string(invalid));
  }
  return share;
}

}  // namespace tarsel::component::age
