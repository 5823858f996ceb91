#pragma once
// The complete YAML reader, built on yaml-cpp: every document the fast reader (simple_yaml.h)
// leaves alone is read here, and the fast reader's results are proven equal to this one's.
#include <string_view>

#include "common/errors/result.h"
#include "common/structure/value.h"

namespace tarsel::common::structure {

// FromYAML without the nesting pre-check and the fast path: the first document, typed by the
// core schema, aliases expanded within the node budget of value.h. Errors carry yaml-cpp's
// message, "document nests too deeply" or "document expands to too many nodes".
Result<Value> ReadYAMLWithYamlCpp(std::string_view text);

}  // namespace tarsel::common::structure
