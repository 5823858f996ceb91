// The age reader takes content from subscription servers: any armour, header or payload must
// fail cleanly. The input is read as armoured data (behind the armour's begin line), as a
// binary age file and as an identity text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "component/age/age.h"
#include "component/age/armor.h"
#include "component/age/header.h"
#include "component/age/identity.h"

namespace {

constexpr std::string_view kKey =
    "AGE-SECRET-KEY-1CRSY0RTKEWFUW42GJNMR2HCKFAZD8EU2693V3URV0XWWZKFP3Z8QYRL7XH";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarsel::component::age;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)DecryptBytes(text, {std::string(kKey)});
  (void)DecryptBytes(std::string(kArmorHeader) + "\n" + std::string(text), {std::string(kKey)});
  (void)parseIdentities(text);
  // A binary file straight to the header reader and, when it parses, to the key unwrapping.
  if (auto header = ParseHeader(text); header.ok()) {
    auto identities = parseIdentities(kKey);
    (void)(*identities)[0]->Unwrap(header->recipients);
  }
  return 0;
}
