#include "common/convert/converter.h"

#include "common/convert/base64.h"
#include "common/convert/link_entry.h"

namespace tarsel::common::convert {
namespace {

void ConvertLine(Conversion& c, std::string_view scheme, std::string_view line) {
  if (scheme == "ss") return ConvertShadowsocks(c, line);
  if (scheme == "ssr") return ConvertShadowsocksR(c, line);
  if (scheme == "vmess") return ConvertVMess(c, line);
  if (scheme == "vless") return ConvertVLESS(c, line);
  if (scheme == "trojan") return ConvertTrojan(c, line);
  if (scheme == "tuic") return ConvertTuic(c, line);
  if (scheme == "hysteria") return ConvertHysteria(c, line);
  if (scheme == "hysteria2" || scheme == "hy2" || scheme == "hysteria2+realm" ||
      scheme == "hy2+realm") {
    return ConvertHysteria2(c, scheme, line);
  }
  if (scheme == "anytls") return ConvertAnyTLS(c, line);
  if (scheme == "mierus") return ConvertMieru(c, line);
  if (scheme == "http" || scheme == "https" || scheme == "socks" || scheme == "socks5" ||
      scheme == "socks5h") {
    return ConvertHTTPOrSocks(c, scheme, line);
  }
}

}  // namespace

Result<std::vector<structure::Value>> ConvertsV2Ray(std::string_view content) {
  Result<std::string> decoded = tryDecodeBase64(content);
  const std::string text = decoded ? std::move(*decoded) : std::string(content);

  Conversion c;
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
      line.remove_suffix(1);
    if (line.empty()) continue;
    const size_t separator = line.find("://");
    if (separator == std::string_view::npos) continue;
    ConvertLine(c, Lower(line.substr(0, separator)), line);
  }
  if (c.entries.empty()) return Error::New("convert v2ray subscribe error: format invalid");
  return std::move(c.entries);
}

}  // namespace tarsel::common::convert
