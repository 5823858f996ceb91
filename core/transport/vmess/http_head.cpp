#include "transport/vmess/http_head.h"

#include <cctype>
#include <charconv>

#include "common/utils/text.h"

namespace tarsel::transport::vmess {

namespace nc = common::net::conn;
using common::utils::EqualFold;
using common::utils::Trim;

namespace {

const Error kErrMalformedHead = Error::New("malformed HTTP head");
const Error kErrHeadTooLong = Error::New("HTTP head too long");

}  // namespace

std::string HttpHead::Get(std::string_view name) const {
  for (const auto& [n, v] : fields)
    if (EqualFold(n, name)) return v;
  return "";
}

bool HttpHead::Has(std::string_view name) const {
  for (const auto& [n, v] : fields)
    if (EqualFold(n, name)) return true;
  return false;
}

std::string HttpHead::StatusText() const {
  return std::to_string(status) + (reason.empty() ? "" : " " + reason);
}

Result<HttpHead> ParseHttpHead(std::string_view text) {
  HttpHead head;
  size_t line_end = text.find("\r\n");
  if (line_end == std::string_view::npos) return kErrMalformedHead;
  const std::string_view first = text.substr(0, line_end);
  const size_t sp1 = first.find(' ');
  if (sp1 == std::string_view::npos) return kErrMalformedHead;
  const size_t sp2 = first.find(' ', sp1 + 1);
  if (first.substr(0, 5) == "HTTP/") {
    const std::string_view code = first.substr(
        sp1 + 1, sp2 == std::string_view::npos ? std::string_view::npos : sp2 - sp1 - 1);
    auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), head.status);
    if (ec != std::errc{} || end != code.data() + code.size() || code.size() != 3)
      return kErrMalformedHead;
    if (sp2 != std::string_view::npos) head.reason = std::string(first.substr(sp2 + 1));
  } else {
    if (sp2 == std::string_view::npos || first.substr(sp2 + 1).substr(0, 5) != "HTTP/")
      return kErrMalformedHead;
    head.method = std::string(first.substr(0, sp1));
    head.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
  }
  size_t at = line_end + 2;
  for (;;) {
    line_end = text.find("\r\n", at);
    if (line_end == std::string_view::npos) return kErrMalformedHead;
    if (line_end == at) break;
    const std::string_view line = text.substr(at, line_end - at);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return kErrMalformedHead;
    head.fields.emplace_back(std::string(line.substr(0, colon)),
                             std::string(Trim(line.substr(colon + 1), " \t")));
    at = line_end + 2;
  }
  return head;
}

nc::Task<Result<HttpHead>> ReadHttpHead(common::net::BufferedConn& c) {
  std::string text;
  while (text.size() < 4 || text.compare(text.size() - 4, 4, "\r\n\r\n") != 0) {
    if (text.size() >= kMaxHttpHead) co_return kErrHeadTooLong;
    Result<uint8_t> b = co_await c.ReadByte();
    if (!b) co_return b.error();
    text.push_back(static_cast<char>(*b));
  }
  co_return ParseHttpHead(text);
}

}  // namespace tarsel::transport::vmess
