// Feeds arbitrary bytes to the record reader as the peer's stream. The first byte picks the
// cipher, the header mask of the "random" mode, whether the peer's 16 starting bytes and a
// padding block come first, and how the stream is cut into reads; keys are fixed, so seeds
// sealed with them reach the opening, the partial reads and the counter.
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "transport/vless/encryption/common_conn.h"
#include "transport/vless/encryption/fuzz_keys_for_test.h"
#include "transport/vless/encryption/memory_conn_for_test.h"

namespace enc = tarsel::transport::vless::encryption;
namespace conn = tarsel::common::net::conn;

namespace {

conn::Task<void> Drain(conn::Conn& c, size_t piece) {
  std::vector<uint8_t> buf(piece);
  for (int i = 0; i < 1000; ++i) {
    conn::IoResult r = co_await c.Read(buf);
    if (r.err) co_return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const bool use_aes = (mode & 1) == 0;
  const bool masked = (mode & 2) != 0;
  const bool zero_rtt_start = (mode & 4) != 0;
  const bool padding_first = (mode & 8) != 0;
  boost::asio::io_context ioc;
  const size_t read_size = 1 + (mode >> 4) * 257;
  auto mem = std::make_shared<enc::MemoryConn>(ioc, std::vector<uint8_t>(data + 1, data + size),
                                               read_size);
  const auto united = enc::FuzzUnitedKey();
  const auto context = enc::FuzzContext();
  auto c = std::make_shared<enc::CommonConn>(mem, use_aes);
  c->set_united_key(united);
  c->set_aead(enc::CounterAead(context, united, use_aes));
  if (!zero_rtt_start) c->set_peer_aead(enc::CounterAead(context, united, use_aes));
  if (padding_first) c->set_peer_padding(64);
  if (masked) {
    std::span<const uint8_t, 16> iv(context.data(), 16);
    std::optional<enc::Keystream> peer;
    if (!zero_rtt_start) peer.emplace(united, iv);
    c->UseXorConn(std::make_shared<enc::XorConn>(mem, enc::Keystream(united, iv), std::move(peer),
                                                 0, zero_rtt_start ? 16 : 0));
  }
  conn::RunTask(ioc, Drain(*c, (mode & 0x10) ? 17 : 20000));
  return 0;
}
