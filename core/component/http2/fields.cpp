/*
 * Scans the fields in order and ignores case, so the earliest of several equal names wins.
 */
#include "component/http2/fields.h"

#include <boost/algorithm/string/predicate.hpp>

namespace tarsel::component::http2 {

std::string GetField(const Fields& fields, std::string_view name) {
  for (const auto& field : fields) {
    if (boost::algorithm::iequals(field.first, name)) return field.second;
  }
  return {};
}

}  // namespace tarsel::component::http2
