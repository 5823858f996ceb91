#pragma once
// Domain names in presentation form: "www.example.com.", with "\." and "\DDD" escapes for
// bytes that are not plain letters.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::component::dns::message {

inline constexpr size_t kMaxLabelLength = 63;
inline constexpr size_t kMaxNameWireLength = 255;

// The wire form of a presentation-form name without its final zero byte: each label as its
// length byte and raw bytes, first label first; the root ("." or "") gives nothing. A missing
// final dot is accepted. Fails on an empty label in the middle, a label over 63 bytes, a name
// over 255 bytes on the wire or a bad escape.
Result<std::string> NameToWire(std::string_view name);

// Appends one raw label in presentation form, escaping what needs it.
void AppendLabelText(std::string& out, std::span<const uint8_t> label);

// "example.com" -> "example.com."; a name that already ends in an unescaped dot is kept.
std::string Fqdn(std::string_view name);

}  // namespace tarsel::component::dns::message
