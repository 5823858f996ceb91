#include "transport/shadowquic/quic_version.h"

#include <algorithm>
#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "component/quic_wire/version.h"

namespace tarsel::transport::shadowquic {

namespace qw = component::quic_wire;

Result<uint32_t> ParseQUICVersion(const std::string& text) {
  std::string name = boost::algorithm::to_lower_copy(boost::algorithm::trim_copy(text));
  std::replace(name.begin(), name.end(), '_', '-');
  if (name == "1" || name == "v1" || name == "rfc9000" || name == "rfc-9000") return qw::kVersion1;
  if (name == "2" || name == "v2" || name == "rfc9369" || name == "rfc-9369") return qw::kVersion2;
  return Errorf("unsupported QUIC version %q (supported: v1, v2)", text);
}

Result<std::vector<uint32_t>> ParseQUICVersions(const std::vector<std::string>& texts) {
  std::vector<uint32_t> out;
  for (const std::string& text : texts) {
    Result<uint32_t> v = ParseQUICVersion(text);
    if (!v) return v.error();
    if (std::find(out.begin(), out.end(), *v) == out.end()) out.push_back(*v);
  }
  return out;
}

std::vector<uint32_t> DefaultQUICVersions() {
  return {qw::kVersion1};
}

}  // namespace tarsel::transport::shadowquic
