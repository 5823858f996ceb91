#pragma once
// A mirror relay between two in-memory pipes, and what the tests write and read at its ends:
// `client` is the TLS client's end, `server` the TLS server's.
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

#include "common/net/conn/errors.h"
#include "common/net/deadline/pipe.h"
#include "transport/tlsmirror/mirror_relay.h"
#include "transport/tlsmirror/tls_record.h"

namespace tarsel::transport::tlsmirror::testing {

struct PipedRelay {
  conn::ConnPtr client;
  conn::ConnPtr server;
  std::shared_ptr<MirrorRelay> relay;
};

inline PipedRelay MakePipedRelay(boost::asio::io_context& ioc,
                                 std::vector<uint16_t> explicit_suites = {}) {
  auto [client, relay_client_side] = common::net::deadline::Pipe(ioc.get_executor());
  auto [relay_server_side, server] = common::net::deadline::Pipe(ioc.get_executor());
  auto relay = std::make_shared<MirrorRelay>(relay_client_side, relay_server_side,
                                             std::move(explicit_suites));
  return {client, server, relay};
}

inline std::vector<uint8_t> RecordBytes(uint8_t type, std::vector<uint8_t> fragment) {
  std::vector<uint8_t> out;
  (void)AppendRecord({type, {3, 3}, std::move(fragment), false}, out);
  return out;
}

// A hello of `message` type 1 or 2 with random bytes all `random`; a ServerHello names `suite`.
inline std::vector<uint8_t> TestHello(uint8_t message, uint8_t random, uint16_t suite = 0x1301) {
  std::vector<uint8_t> fragment = {message, 0, 0, 70, 3, 3};
  fragment.insert(fragment.end(), 32, random);
  fragment.push_back(0);  // no session id
  fragment.insert(fragment.end(), {static_cast<uint8_t>(suite >> 8), static_cast<uint8_t>(suite)});
  fragment.insert(fragment.end(), 6, 0);
  return RecordBytes(kHandshakeType, fragment);
}

inline conn::Task<Error> WriteBytes(conn::Conn& c, std::span<const uint8_t> bytes) {
  const conn::IoResult w = co_await c.Write(bytes);
  co_return w.err;
}

// Exactly n bytes, or fewer when the stream ends or fails first.
inline conn::Task<std::vector<uint8_t>> ReadBytes(conn::Conn& c, size_t n) {
  std::vector<uint8_t> out(n);
  size_t got = 0;
  while (got < n) {
    const conn::IoResult r = co_await c.Read(std::span(out).subspan(got));
    got += r.n;
    if (r.err) break;
  }
  out.resize(got);
  co_return out;
}

// The next whole record, none when the stream ends first.
inline conn::Task<std::optional<Record>> ReadOneRecord(conn::Conn& c) {
  auto header = co_await ReadBytes(c, kRecordHeaderSize);
  if (header.size() < kRecordHeaderSize) co_return std::nullopt;
  const size_t length = (static_cast<size_t>(header[3]) << 8) | header[4];
  auto fragment = co_await ReadBytes(c, length);
  header.insert(header.end(), fragment.begin(), fragment.end());
  Record record;
  auto used = ParseRecord(header, record);
  if (!used.ok() || !*used) co_return std::nullopt;
  co_return record;
}

// Whether the stream is at its end (reads kEOF or a closed pipe).
inline conn::Task<bool> AtEnd(conn::Conn& c) {
  std::vector<uint8_t> one(1);
  const conn::IoResult r = co_await c.Read(one);
  co_return r.n == 0 && r.err;
}

}  // namespace tarsel::transport::tlsmirror::testing
