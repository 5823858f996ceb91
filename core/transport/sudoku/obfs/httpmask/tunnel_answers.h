#pragma once
// The answers the HTTP tunnel server writes, built by hand as raw HTTP/1.1 text so that every
// byte is the same on each peer and through every front: the simple status answer, the token
// answer of an authorize request, and the chunked heads and framing of pull and stream bodies.
#include <string>
#include <string_view>

namespace tarsel::transport::sudoku::obfs::httpmask {

// The standard reason phrase of the codes the tunnel answers with ("" for others).
std::string_view ReasonPhrase(int status);

// "HTTP/1.1 <status> <reason>" with a text/plain body and "Connection: close" ("keep-alive"
// when `keep_alive`). The body is `text` without trailing CR and LF, or the reason phrase when
// that leaves nothing.
std::string SimpleResponse(int status, std::string_view text = {}, bool keep_alive = false);

// The body of the authorize answer: "token=<token>", then "ed=<early>" when early data came
// back (already base64url), then "cap=upload-seq", joined by single line feeds.
std::string TokenResponseBody(std::string_view token, std::string_view early_base64url);
std::string TokenResponse(std::string_view token, std::string_view early_base64url);

// The head of a pull answer: chunked, announcing the end-of-downlink trailer.
inline constexpr std::string_view kPullResponseHead =
    "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: "
    "chunked\r\nTrailer: X-Sudoku-Stream-EOF\r\nCache-Control: no-store\r\nPragma: "
    "no-cache\r\nConnection: keep-alive\r\nX-Accel-Buffering: no\r\n\r\n";
// The head of a single-request stream: chunked, without a trailer.
inline constexpr std::string_view kStreamResponseHead =
    "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: "
    "chunked\r\nCache-Control: no-store\r\nPragma: no-cache\r\nConnection: "
    "keep-alive\r\nX-Accel-Buffering: no\r\n\r\n";

inline constexpr std::string_view kStreamEOFField = "X-Sudoku-Stream-EOF";

// One downlink segment of a pull body: in stream mode one chunk of the raw bytes; in poll mode
// the segment in padded standard base64 as one chunk and a chunk holding a single line feed.
std::string PullBodySegment(bool poll, std::string_view segment);
// The poll keep-alive of an idle pull: one chunk with a single line feed.
inline constexpr std::string_view kPollIdleChunk = "1\r\n\n\r\n";
// The end of a pull body; `downlink_ended` adds the trailer "X-Sudoku-Stream-EOF: 1".
std::string_view PullBodyEnd(bool downlink_ended);

}  // namespace tarsel::transport::sudoku::obfs::httpmask
