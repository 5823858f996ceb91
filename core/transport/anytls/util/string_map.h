#pragma once
// The key=value text of the padding scheme and of the session settings frames: one entry per
// line, lines separated by a line feed alone. Nothing is trimmed, so a carriage return stays
// part of its value.
#include <map>
#include <string>
#include <string_view>

namespace tarsel::transport::anytls::util {

using StringMap = std::map<std::string, std::string, std::less<>>;

// Entries as "key=value" joined by line feeds, without a final one. Peers do not rely on the
// order.
std::string ToBytes(const StringMap& m);

// Splits at line feeds and each line at its first "="; lines without "=" are skipped and a
// later line replaces an earlier value of the same key.
StringMap StringMapFromBytes(std::string_view text);

}  // namespace tarsel::transport::anytls::util
