/*
 * Runs Beast's response parser over the bytes a proxy has sent so far and turns the parsed status
 * into success or an error. A new parser is made for each call, so a caller still missing part of
 * a head passes all bytes read up to then, not just the latest.
 */
#include "adapter/outbound/connect_reply.h"

#include "component/http/message_io.h"

namespace tarsel::adapter::outbound {

namespace http = boost::beast::http;
using component::http::ResponseParser;

ConnectReplyHead ParseConnectReplyHead(std::span<const uint8_t> bytes) {
  ConnectReplyHead out;
  ResponseParser parser;
  parser.eager(false);  // the head alone: what follows is the tunnel's
  parser.header_limit(8192);
  boost::system::error_code ec;
  size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
  // Both complete and err stay unset here, the caller's sign to read more.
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
  // Other 2xx codes land here too: 204 gives "can not connect remote err code: 204".
  if (status < 500) return Errorf("can not connect remote err code: %d", status);
  return Error::New(std::to_string(status) + " " + reason);
}

}  // namespace tarsel::adapter::outbound
