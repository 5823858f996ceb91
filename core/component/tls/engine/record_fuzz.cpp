// TLS records from outside input: framing, and opening under a TLS 1.3 key, in place and into a
// buffer of the body's size (every input is a forgery, so each must be refused without reading
// past the record or writing past that buffer).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "component/tls/engine/record.h"
#include "component/tls/handshake/codes.h"

namespace engine = tarsel::component::tls::engine;
namespace hs = tarsel::component::tls::handshake;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> in(data, data + size);
  auto record = engine::RecordSize(in);
  if (!record || !*record) return 0;
  const std::vector<uint8_t> secret(32, 7);
  engine::RecordProtection plain;
  std::vector<uint8_t> copy(in.begin(), in.begin() + static_cast<ptrdiff_t>(**record));
  (void)plain.Open(copy);
  for (uint16_t id : {hs::suite::kAes128GcmSha256, hs::suite::kChacha20Poly1305Sha256}) {
    engine::RecordProtection sealed;
    sealed.Install(*hs::CipherSuiteById(id), secret);
    std::vector<uint8_t> again(in.begin(), in.begin() + static_cast<ptrdiff_t>(**record));
    (void)sealed.Open(again);
    engine::RecordProtection into;
    into.Install(*hs::CipherSuiteById(id), secret);
    std::vector<uint8_t> once_more(in.begin(), in.begin() + static_cast<ptrdiff_t>(**record));
    std::vector<uint8_t> out(once_more.size() - engine::kRecordHeader);
    (void)into.Open(once_more, out.data());
  }
  return 0;
}
