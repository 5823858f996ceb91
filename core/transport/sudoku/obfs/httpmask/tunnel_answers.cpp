#include "transport/sudoku/obfs/httpmask/tunnel_answers.h"

#include "common/convert/base64.h"
#include "common/strfmt/sprintf.h"

namespace tarsel::transport::sudoku::obfs::httpmask {

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 413:
      return "Request Entity Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "";
  }
}

std::string SimpleResponse(int status, std::string_view text, bool keep_alive) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  std::string_view reason = ReasonPhrase(status);
  if (text.empty()) text = reason;
  return Sprintf(
      "HTTP/1.1 %d %s\r\nContent-Type: text/plain\r\nContent-Length: %d\r\nConnection: "
      "%s\r\n\r\n%s",
      status, reason, text.size(), keep_alive ? "keep-alive" : "close", text);
}

std::string TokenResponseBody(std::string_view token, std::string_view early_base64url) {
  std::string body = "token=" + std::string(token);
  if (!early_base64url.empty()) body += "\ned=" + std::string(early_base64url);
  body += "\ncap=upload-seq";
  return body;
}

std::string TokenResponse(std::string_view token, std::string_view early_base64url) {
  std::string body = TokenResponseBody(token, early_base64url);
  return Sprintf(
      "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nCache-Control: "
      "no-store\r\nPragma: no-cache\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s",
      body.size(), body);
}

std::string PullBodySegment(bool poll, std::string_view segment) {
  if (segment.empty()) return {};
  if (!poll) return Sprintf("%x\r\n%s\r\n", segment.size(), segment);
  std::string line = common::convert::EncodeBase64(common::convert::kStdEncoding, segment);
  return Sprintf("%x\r\n%s\r\n%s", line.size(), line, kPollIdleChunk);
}

std::string_view PullBodyEnd(bool downlink_ended) {
  return downlink_ended ? "0\r\nX-Sudoku-Stream-EOF: 1\r\n\r\n" : "0\r\n\r\n";
}

}  // namespace tarsel::transport::sudoku::obfs::httpmask
