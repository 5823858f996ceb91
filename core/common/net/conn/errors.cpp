/*
 * Builds the error values of the connection layer: shared sentinels, a formatter that puts an
 * operation and its addresses before a cause, and a translation from Boost error codes.
 */
#include "common/net/conn/errors.h"

#include <boost/asio/error.hpp>
#include <cctype>
#include <string>

namespace tarsel::common::net::conn {

const Error kEOF = Error::New("EOF");
const Error kTimeout = Error::New("i/o timeout");
const Error kClosed = Error::New("use of closed network connection");
const Error kClosedPipe = Error::New("io: read/write on closed pipe");

// Empty parts are left out: "read", "tcp", "a", "b" and kEOF give "read tcp a->b: EOF", and with
// one address empty the arrow goes too.
Error OpError(std::string_view op, std::string_view net, std::string_view local,
              std::string_view remote, const Error& cause) {
  std::string text(op);
  if (!net.empty()) text += " " + std::string(net);
  if (!local.empty() && !remote.empty()) {
    text += " " + std::string(local) + "->" + std::string(remote);
  } else if (!remote.empty() || !local.empty()) {
    text += " " + std::string(remote.empty() ? local : remote);
  }
  text += ": " + cause.text();
  return Error::Wrapping(std::move(text), {cause});
}

Error FromErrorCode(const boost::system::error_code& ec) {
  if (!ec) return {};
  // End of stream must stay this sentinel: CopyOneRead compares with kEOF to tell a clean end from
  // a failure.
  if (ec == boost::asio::error::eof) return kEOF;
  // System texts start with a capital ("Connection reset by peer"); the engine's are lower case.
  std::string text = ec.message();
  // tolower is undefined for negative values, hence the unsigned cast.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return Error::New(std::move(text));
}

}  // namespace tarsel::common::net::conn
