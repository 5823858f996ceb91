// Feeds arbitrary bytes to the Snell readers. The first byte picks the mode: the plaintext
// request and reply heads and datagram parsers, or the decrypting readers of every version
// (whose header and frame checks run on what a forged tag would let through only with the
// key, so the bytes after the mode byte are also sealed as a server's frames first).
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"
#include "transport/snell/header.h"
#include "transport/snell/stream.h"
#include "transport/snell/udp_packet.h"

namespace nc = tarsel::common::net::conn;
namespace snell = tarsel::transport::snell;
using tarsel::transport::shadowsocks::crypto::MemoryConn;

namespace {

const std::vector<uint8_t> kFuzzPsk = {'f', 'u', 'z', 'z'};

nc::Task<void> DrainSnell(nc::ConnPtr c, size_t buf_size) {
  std::vector<uint8_t> buf(buf_size);
  for (int i = 0; i < 1000; ++i) {
    nc::IoResult r = co_await c->Read(buf);
    if (r.n > 0) {
      (void)snell::ParseUdpRequest(std::span(buf).first(r.n));
      (void)snell::ParseUdpResponse(std::span(buf).first(r.n));
    }
    if (r.err) co_return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const std::vector<uint8_t> rest(data + 1, data + size);
  boost::asio::io_context ioc;
  const size_t read_size = 1 + (mode >> 4) * 97;
  const int version = 1 + (mode >> 1) % 4;
  if (!(mode & 1)) {
    // Plaintext: heads and datagrams as they are.
    (void)snell::ParseUdpRequest(rest);
    (void)snell::ParseUdpResponse(rest);
    MemoryConn mem(ioc, rest, read_size);
    (void)nc::RunTask(ioc, snell::ReadReply(mem));
    // The encrypted readers on raw bytes (salt, lengths, frame headers).
    auto raw = std::make_shared<MemoryConn>(ioc, rest, read_size);
    nc::RunTask(ioc, DrainSnell(snell::EncryptedConn(raw, kFuzzPsk, version), 7));
    return 0;
  }
  // Sealed: the bytes as a server's writes (split at 0xFF bytes), read back by a client.
  auto wire = std::make_shared<MemoryConn>(ioc, std::vector<uint8_t>{});
  auto server = snell::EncryptedConn(wire, kFuzzPsk, version);
  size_t start = 0;
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || rest[i] == 0xFF) {
      (void)nc::RunTask(
          ioc, snell::WritePacketFrame(*server, std::span(rest).subspan(start, i - start)));
      start = i + 1;
    }
  }
  auto client = std::make_shared<snell::ClientConn>(snell::EncryptedConn(
      std::make_shared<MemoryConn>(ioc, wire->Written(), read_size), kFuzzPsk, version));
  nc::RunTask(ioc, DrainSnell(client, (mode & 4) ? 5 : 16384));
  return 0;
}
