/*
 * Strips the text frame from an armoured age file and returns the binary bytes inside. Dearmor
 * trims the outer whitespace, cuts off the header and footer, then walks what is left line by
 * line, gathering the Base64 into one string that is decoded at the end. A failed check returns an
 * error starting with "armor: " and no partial data.
 */
#include "component/age/armor.h"

#include "common/convert/base64.h"

namespace tarsel::component::age {
namespace {

constexpr size_t kColumns = 64;

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

Error ArmorError(std::string_view what) {
  return Error::New("armor: " + std::string(what));
}

}  // namespace

Result<std::string> Dearmor(std::string_view text) {
  while (!text.empty() && IsSpace(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back()))
    text.remove_suffix(1);
  if (!text.starts_with(kArmorHeader)) return ArmorError("invalid header");
  text.remove_prefix(kArmorHeader.size());
  if (!text.ends_with(kArmorFooter)) return ArmorError("invalid closing line");
  text.remove_suffix(kArmorFooter.size());

  std::string base64;
  bool last_line_seen = false;
  while (!text.empty()) {
    // Every line, the header's included, ends in "\n" or "\r\n" before the footer.
    if (text.starts_with("\r\n")) {
      text.remove_prefix(2);
    } else if (text.starts_with('\n')) {
      text.remove_prefix(1);
    } else {
      return ArmorError("invalid line ending");
    }
    // The break just removed was the one before the footer, so the body is complete.
    if (text.empty()) break;
    const size_t end = text.find_first_of("\r\n");
    if (end == std::string_view::npos) return ArmorError("invalid line ending");
    const std::string_view line = text.substr(0, end);
    if (last_line_seen || line.empty() || line.size() > kColumns) {
      return ArmorError("invalid line length");
    }
    // Only the last line may be short: after lines of 64 and 20 columns this is true, and a third
    // line fails the check above on the next pass.
    last_line_seen = line.size() < kColumns;
    base64 += line;
    text.remove_prefix(end);
  }
  if (base64.empty()) return ArmorError("no data");
  Result<std::string> data = common::convert::DecodeBase64(common::convert::kStdEncoding, base64);
  if (!data) return ArmorError("invalid base64");
  // Only the canonical encoding is accepted, as age writes it.
  if (common::convert::EncodeBase64(common::convert::kStdEncoding, *data) != base64) {
    return ArmorError("invalid base64");
  }
  return data;
}

}  // namespace tarsel::component::age
