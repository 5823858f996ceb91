#include "adapter/outbound/connect_reply.h"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

namespace tarsel::adapter::outbound {

namespace http = boost::beast::http;

ConnectReplyHead ParseConnectReplyHead(std::span<const uint8_t> bytes) {
  ConnectReplyHead out;
  http::response_parser<http::empty_body> parser;
  parser.eager(false);
  parser.header_limit(8192);
  boost::system::error_code ec;
  size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
  if (ec == http::error::need_more) return out;
  if (ec) {
    out.err = Error::New(ec.message());
    return out;
  }
  if (!parser.is_header_done()) return out;
  out.complete = true;
  out.length = used;
  out.status = parser.get().result_int();
  out.reason = std::string(parser.get().reason());
  return out;
}

Error ConnectStatusError(unsigned status, const std::string& reason) {
  if (status == 200) return {};
  if (status == 407) return Error::New("HTTP need auth");
  if (status == 405) return Error::New("CONNECT method not allowed by proxy");
  if (status < 500) return Errorf("can not connect remote err code: %d", status);
  return Error::New(std::to_string(status) + " " + reason);
}

}  // namespace tarsel::adapter::outbound
