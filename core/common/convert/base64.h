#pragma once
// The four Base64 variants share links use: standard or URL-safe alphabet, padded or not.
//
// Written here because OpenSSL's decoder knows only the padded standard form and accepts
// bytes the links must not carry. Line breaks ("\r", "\n") are skipped while decoding, so
// Base64 wrapped at 76 columns decodes as one text; trailing bits that are not zero are
// accepted, as the services that write these links produce them.
#include <functional>
#include <string>
#include <string_view>

#include "common/errors/result.h"

namespace tarsel::common::convert {

struct Base64Encoding {
  bool url_safe;  // "-" and "_" instead of "+" and "/"
  bool padded;    // "=" fills the last group to four characters
};

inline constexpr Base64Encoding kStdEncoding{false, true};
inline constexpr Base64Encoding kRawStdEncoding{false, false};
inline constexpr Base64Encoding kURLEncoding{true, true};
inline constexpr Base64Encoding kRawURLEncoding{true, false};

std::string EncodeBase64(Base64Encoding encoding, std::string_view data);
// Fails with "illegal base64 data at input byte %d" naming the first offending byte.
Result<std::string> DecodeBase64(Base64Encoding encoding, std::string_view text);

// A text of unknown variant: without a length of a multiple of 4 unpadded standard, then
// unpadded URL-safe; otherwise padded standard, then padded URL-safe. The first success wins;
// otherwise "invalid base64-encoded string".
Result<std::string> TryDecodeBase64(std::string_view text);
// Unpadded standard, then padded standard; the second failure is the error.
Result<std::string> tryDecodeBase64(std::string_view text);

// Decodes piece by piece: `take` is given the decoded bytes in order, a few KiB at a time, so
// that a large text is never held decoded as a whole. The whole text is checked first, so on
// an error (as DecodeBase64's) nothing has been handed out.
Error DecodeBase64Pieces(Base64Encoding encoding, std::string_view text,
                         const std::function<void(std::string_view)>& take);
// tryDecodeBase64 piece by piece.
Error tryDecodeBase64Pieces(std::string_view text,
                            const std::function<void(std::string_view)>& take);

// Replaces "+" by "-" and "/" by "_".
std::string urlSafe(std::string_view text);

}  // namespace tarsel::common::convert
