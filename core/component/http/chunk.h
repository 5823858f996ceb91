#pragma once
// The framing of chunked HTTP/1.1 bodies (RFC 9112 section 7.1): each piece as
// "<hex size>\r\n<bytes>\r\n", the body closed by the last chunk.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/net/conn/conn.h"

namespace tarsel::component::http {

// The last chunk of a chunked body, without trailers.
inline constexpr std::string_view kLastChunk = "0\r\n\r\n";

// The longest size line: 16 hex digits and CRLF.
inline constexpr size_t kChunkSizeLineMax = 18;

// Writes the size line of a chunk of `size` bytes so that it ends just before `end` (room for
// kChunkSizeLineMax bytes in front of it); returns where the line starts.
uint8_t* PutChunkSizeLine(uint8_t* end, size_t size);

// Writes `p` as one chunk; an empty `p` writes nothing (an empty chunk would end the body).
// Reports p.size() as written once the whole chunk went out.
common::net::conn::Task<common::net::conn::IoResult> WriteChunk(common::net::conn::Conn& c,
                                                                std::span<const uint8_t> p);

// Writes the last chunk.
common::net::conn::Task<Error> WriteLastChunk(common::net::conn::Conn& c);

}  // namespace tarsel::component::http
