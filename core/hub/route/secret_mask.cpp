#include "hub/route/secret_mask.h"

namespace tarsel::hub::route {

std::string MaskURLSecret(std::string_view text) {
  if (text.empty()) return "";
  const size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return std::string(kMasked);
  const size_t authority = scheme_end + 3;
  const size_t authority_end = text.find_first_of("/?#", authority);
  const std::string_view host_part = text.substr(authority, authority_end - authority);
  const size_t at = host_part.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  // Without a colon the user information is one word, which may itself be the secret.
  const size_t colon = host_part.substr(0, at).find(':');
  const size_t shown = colon == std::string_view::npos ? 0 : colon + 1;
  std::string out(text.substr(0, authority + shown));
  out += kMasked;
  out += text.substr(authority + at);
  return out;
}

std::string UnmaskURLSecret(const std::string& sent, const std::string& current) {
  return !current.empty() && sent == MaskURLSecret(current) ? current : sent;
}

std::string MaskInlineKey(const std::string& key) {
  return key.find("-----BEGIN") == std::string::npos ? key : std::string(kMasked);
}

}  // namespace tarsel::hub::route
