#pragma once
// Reading addresses and single bytes from a connection.
#include <cstdint>
#include <span>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "transport/socks5/addr.h"

namespace tarsel::transport::socks5 {

using common::net::conn::Conn;
using common::net::conn::Task;

// The buffer given to ReadAddr is shorter than the longest address: "short buffer".
extern const Error kErrShortBuffer;

// Reads exactly p.size() bytes; a stream that ends early fails with "unexpected EOF".
Task<Error> ReadFull(Conn& c, std::span<uint8_t> p);
Task<Result<uint8_t>> ReadByte(Conn& c);

// Reads one address into buf (at least kMaxAddrLen bytes) and returns the part of buf it
// fills; nothing is allocated.
Task<Result<AddrView>> ReadAddr(Conn& c, std::span<uint8_t> buf);
// The same into a new buffer of exactly the address's size.
Task<Result<Addr>> ReadAddr0(Conn& c);

}  // namespace tarsel::transport::socks5
