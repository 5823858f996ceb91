#include "transport/mekya/config.h"

#include <cctype>

#include "component/http/url.h"

namespace tarsel::transport::mekya {

namespace {

// The scheme of an absolute URL (RFC 3986: a letter, then letters, digits, "+", "-", "."
// up to ":"); empty for a reference without one.
std::string SchemeOf(const std::string& text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return {};
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return text.substr(0, i);
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
  }
  return {};
}

}  // namespace

Result<std::string> NormalizeURL(const std::string& text) {
  if (text.empty()) return Error::New("mekya: empty url");
  std::string url = text;
  std::string scheme = SchemeOf(url);
  if (scheme.empty()) {
    scheme = "https";
    url = "https:" + url;
  }
  for (char& c : scheme)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "https") return Errorf("mekya: unsupported url scheme %q", SchemeOf(text));
  // Without "//" the rest is a path: a bare host name lands here.
  const std::string rest = url.substr(url.find(':') + 1);
  if (rest.rfind("//", 0) != 0) return Error::New("mekya: empty url host");
  const size_t host_end = rest.find_first_of("/?#", 2);
  if (rest.substr(2, host_end == std::string::npos ? std::string::npos : host_end - 2).empty())
    return Error::New("mekya: empty url host");
  Result<component::http::Url> parsed = component::http::ParseUrl(url);
  if (!parsed) return parsed.error();
  if (parsed->host.empty()) return Error::New("mekya: empty url host");
  return "https" + url.substr(url.find(':'));
}

}  // namespace tarsel::transport::mekya
