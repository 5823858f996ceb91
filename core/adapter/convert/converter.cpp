#include "adapter/convert/converter.h"

#include <string>

#include "adapter/convert/link_entry.h"
#include "common/convert/base64.h"

namespace tarsel::adapter::convert {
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

// One line of the list: trailing spaces and carriage returns dropped, skipped when empty or
// without "://".
void ConvertText(Conversion& c, std::string_view line) {
  if (c.stopped) return;
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
    line.remove_suffix(1);
  if (line.empty()) return;
  const size_t separator = line.find("://");
  if (separator == std::string_view::npos) return;
  ConvertLine(c, Lower(line.substr(0, separator)), line);
}

// Converts every complete line of `text`; the rest after the last line feed is returned.
std::string_view ConvertLines(Conversion& c, std::string_view text) {
  for (size_t newline; (newline = text.find('\n')) != std::string_view::npos;) {
    ConvertText(c, text.substr(0, newline));
    text.remove_prefix(newline + 1);
  }
  return text;
}

}  // namespace

Error ConvertsV2RayEach(std::string_view content,
                        const std::function<Error(common::structure::Value& entry)>& take) {
  Conversion c;
  c.take = take;
  // Base64 content is decoded a piece at a time and its lines converted as they complete, so
  // the decoded list is never held whole; a line cut by a piece's end waits in `pending`.
  std::string pending;
  Error not_base64 = common::convert::tryDecodeBase64Pieces(content, [&](std::string_view piece) {
    if (pending.empty()) {
      pending = ConvertLines(c, piece);
      return;
    }
    const size_t newline = piece.find('\n');
    if (newline == std::string_view::npos) {
      pending.append(piece);
      return;
    }
    pending.append(piece.substr(0, newline));
    ConvertText(c, pending);
    pending = ConvertLines(c, piece.substr(newline + 1));
  });
  if (not_base64) {
    ConvertText(c, ConvertLines(c, content));
  } else {
    ConvertText(c, pending);
  }
  if (c.stopped) return c.stopped;
  if (c.produced == 0) return Error::New("convert v2ray subscribe error: format invalid");
  return {};
}

Result<std::vector<common::structure::Value>> ConvertsV2Ray(std::string_view content) {
  std::vector<common::structure::Value> entries;
  Error err = ConvertsV2RayEach(content, [&](common::structure::Value& entry) {
    entries.push_back(std::move(entry));
    return Error{};
  });
  if (err) return err;
  return entries;
}

}  // namespace tarsel::adapter::convert
