// Range sets are read from downloaded rule-set files: reading must survive any bytes, and
// lookups on what was read must stay sound whatever order the ranges came in.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "component/cidr/ip_cidr_set.h"

using namespace tarsel::component::cidr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  auto parsed = NewIpCidrSet();
  (void)parsed->AddIpCidrForString(bytes);
  std::istringstream in(bytes);
  auto set = ReadIpCidrSet(in);
  if (!set) return 0;
  for (const char* ip : {"10.0.0.1", "::", "ffff::1", "255.255.255.255", "::ffff:1.2.3.4"}) {
    (void)(*set)->MatchIp(boost::asio::ip::make_address(ip));
  }
  (void)(*set)->Merge();
  return 0;
}
