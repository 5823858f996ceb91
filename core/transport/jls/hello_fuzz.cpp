// Feeds arbitrary bytes as a hello message to the JLS checks: a message the auth-data reader
// takes is kept byte for byte but for its zeroed random, a random sealed over it opens for its
// user only and never ends in a TLS 1.3 marker, and opening any random of any length is safe.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "transport/jls/seal.h"

using namespace tarsel::transport::jls;
using tarsel::Error;
using tarsel::Result;

namespace {

void CheckAuthData(std::span<const uint8_t> message, const Result<Bytes>& auth, uint8_t type) {
  if (!auth) return;
  if (message.size() < 38 || message[0] != type) std::abort();
  const size_t length = (size_t{message[1]} << 16) | (size_t{message[2]} << 8) | message[3];
  if (length + 4 != message.size() || auth->size() != message.size()) std::abort();
  for (size_t i = 0; i < message.size(); ++i) {
    const bool in_random = i >= 6 && i < 6 + kRandomSize;
    if ((*auth)[i] != (in_random ? 0 : message[i])) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  const Result<Bytes> client = ClientHelloAuthData(in);
  const Result<Bytes> server = ServerHelloAuthData(in);
  CheckAuthData(in, client, 1);
  CheckAuthData(in, server, 2);
  if (client && server) std::abort();

  // Whatever the bytes, a random of any length is only ever checked, never trusted.
  (void)CheckFakeRandom("user", "password", in.first(size < kRandomSize ? size : kRandomSize), in);

  const Result<Bytes>& auth = client ? client : server;
  if (!auth) return 0;
  const std::span<const uint8_t> seed = in.subspan(6, kSeedSize);
  uint8_t refill = 0;
  auto fresh = [&refill](std::span<uint8_t> out) -> Error {
    for (uint8_t& b : out)
      b = refill++;
    return {};
  };
  Result<Bytes> random = BuildFakeRandom("user", "password", seed, fresh, *auth);
  if (!random || random->size() != kRandomSize) std::abort();
  if (HasForbiddenRandomSuffix(*random)) std::abort();
  if (!CheckFakeRandom("user", "password", *random, *auth)) std::abort();
  if (CheckFakeRandom("user", "other password", *random, *auth)) std::abort();
  if (CheckFakeRandom("other user", "password", *random, *auth)) std::abort();
  return 0;
}
