// Domain sets are read from downloaded rule-set files: reading must survive any bytes, and
// lookups on what was read must stay inside its vectors whatever they hold.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "component/trie/domain.h"
#include "component/trie/domain_set.h"

using namespace tarsel::component::trie;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  (void)ValidAndSplitDomain(bytes);
  std::istringstream in(bytes);
  auto set = ReadDomainSetBin(in);
  if (!set) return 0;
  // The rest of the input (or a few fixed names) as queries.
  std::string rest;
  std::getline(in, rest, '\0');
  for (const std::string& host : {rest, std::string("a.b.example"), std::string("*.x"),
                                  std::string(""), std::string("...")}) {
    (void)(*set)->Has(host);
  }
  return 0;
}
