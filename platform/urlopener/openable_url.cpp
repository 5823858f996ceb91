/*
 * Decides from the text alone, without parsing, whether a URL may be opened, and rewrites a URL as
 * pure ASCII for the Windows shell. The encoder refuses nothing and keeps apostrophes, so callers
 * run the check first.
 */
#include <algorithm>
#include <cctype>
#include <string>

#include "platform/urlopener/url_opener.h"

namespace nerovik::platform::urlopener {
namespace {

// The prefix must be given in lower case, since only the text is lowered.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char wanted, char c) {
           return std::tolower(static_cast<unsigned char>(c)) == wanted;
         });
}

}  // namespace

bool IsOpenableWebUrl(std::string_view url) {
  std::string_view rest;
  if (StartsWithIgnoringCase(url, "https://")) {
    rest = url.substr(8);
  } else if (StartsWithIgnoringCase(url, "http://")) {
    rest = url.substr(7);
  } else {
    return false;
  }
  if (rest.empty()) return false;
  return std::none_of(url.begin(), url.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == '"' || c == '\'' || byte < 0x20 || byte == 0x7f;
  });
}

std::string PercentEncodedForShell(std::string_view url) {
  // "%" is kept so that an existing "%20" does not become "%2520".
  static constexpr std::string_view kKept =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/?#[]@!$&'()*+,;=%";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(url.size());
  for (const char c : url) {
    if (kKept.find(c) != std::string_view::npos) {
      encoded += c;
      continue;
    }
    // Unsigned, so that 0xE4 splits into 14 and 4 and gives "%E4"; a negative char would index
    // outside kHex.
    const auto byte = static_cast<unsigned char>(c);
    encoded += '%';
    encoded += kHex[byte >> 4];
    encoded += kHex[byte & 0x0f];
  }
  return encoded;
}

}  // namespace nerovik::platform::urlopener
