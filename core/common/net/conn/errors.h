#pragma once
// The error values every connection shares. Callers test them with Is(err, kEOF) etc.; a layer
// may wrap them with context and they stay recognisable.
#include <boost/system/error_code.hpp>
#include <string_view>

#include "common/errors/errors.h"

namespace tarsel::common::net::conn {

// The source has no more bytes (a clean end of stream).
extern const Error kEOF;
// A deadline passed: "i/o timeout".
extern const Error kTimeout;
// An operation on a connection that was closed locally.
extern const Error kClosed;
// An operation on a closed pipe end.
extern const Error kClosedPipe;

// An error of operation `op` ("read", "write", ...) on a connection: "op net src->dst: cause"
// (addresses omitted when empty); `cause` stays reachable through Is.
Error OpError(std::string_view op, std::string_view net, std::string_view local,
              std::string_view remote, const Error& cause);

// The error for a system error code: end of file becomes kEOF, others carry the system's text.
Error FromErrorCode(const boost::system::error_code& ec);

}  // namespace tarsel::common::net::conn
