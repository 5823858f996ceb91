// Feeds arbitrary bytes, in reads of a size the first byte picks, to the listener's reading of
// the authentication message. Digests whose first byte is even belong to a user. What it
// accepts must be the whole message and nothing of what follows it.
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "listener/anytls/auth_header.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"

namespace conn = tarsel::common::net::conn;
namespace anytls = tarsel::listener::anytls;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::vector<uint8_t> input(data + 1, data + size);
  boost::asio::io_context ioc;
  const size_t read_size = 1 + data[0] * 67;
  auto mem =
      std::make_shared<tarsel::transport::shadowsocks::crypto::MemoryConn>(ioc, input, read_size);
  anytls::UserLookup lookup =
      [](std::span<const uint8_t, anytls::kDigestSize> digest) -> std::optional<std::string> {
    if (digest[0] % 2 != 0) return std::nullopt;
    return std::string("user");
  };
  auto got = conn::RunTask(ioc, anytls::ReadAuthHeader(*mem, lookup));
  if (!got) return 0;
  auto length = anytls::HeaderLength(input);
  if (!length || *length > input.size() || input[0] % 2 != 0) std::abort();
  if (*length + got->read_ahead.size() > input.size()) std::abort();
  if (!std::equal(got->read_ahead.begin(), got->read_ahead.end(),
                  input.begin() + static_cast<std::ptrdiff_t>(*length)))
    std::abort();
  return 0;
}
