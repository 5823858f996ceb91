#pragma once
// The legacy HTTP mask: a random, plausible HTTP/1.1 request header that the client writes on
// the raw connection before the first Sudoku byte, and that the server reads up to its blank
// line and drops. No body follows whatever Content-Length says, and no answer is sent.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/errors.h"
#include "common/net/buffered_conn.h"
#include "common/net/conn/conn.h"

namespace tarsel::transport::sudoku::obfs::httpmask {

// 8 times in 10 a POST upload, else a web socket upgrade; `host` is the server "host:port".
std::string RandomRequestHeader(std::string_view host, std::string_view path_root);
common::net::conn::Task<Error> WriteRandomRequestHeaderWithPathRoot(common::net::conn::Conn& c,
                                                                    std::string_view host,
                                                                    std::string_view path_root);

// The browser-like fields of a tunnel request, drawn per request from the header's tables.
struct BrowserFields {
  std::string_view user_agent;
  std::string_view accept;
  std::string_view accept_language;
};
BrowserFields RandomBrowserFields();

// The bytes a header took and why it ended; on failure the complete lines read so far.
struct ConsumedHeader {
  std::vector<uint8_t> bytes;
  Error err;
};
// Reads one request header up to its blank line; lines longer than the reader's store fail
// with "bufio: buffer full".
common::net::conn::Task<ConsumedHeader> ConsumeHeader(common::net::BufferedConn& c);

// One of the ten request paths the header draws from (the tunnel serves only these).
bool IsMaskPath(std::string_view path);

bool LooksLikeHTTPRequestStart(std::span<const uint8_t> first4);

// True for the two headers this client writes: a POST, or a GET that upgrades to a web socket.
bool IsOwnRequestHeader(std::span<const uint8_t> header);

// "" or "/segment" (letters, digits, '_' and '-'); anything else is no root.
std::string NormalizePathRoot(std::string_view root);
std::string JoinPathRoot(std::string_view root, std::string_view path);
// The host of "host:port" (IPv6 without brackets); the text itself when it has no port.
std::string TrimPortForHost(std::string_view host);

}  // namespace tarsel::transport::sudoku::obfs::httpmask
