#pragma once
// YAML 1.2 core-schema typing of a plain (unquoted, untagged) scalar: keywords, integers, floats,
// infinities and NaN become typed values, everything else stays text. Both YAML readers type
// their plain scalars here, so they cannot disagree on a value.
#include <string_view>

#include "common/structure/value.h"

namespace tarsel::common::structure {

Value CoreSchemaScalar(std::string_view plain);

// Whether the text is a float: [-+]? ( . digits | digits ( . digits? )? ) ( [eE] [-+]? digits )?;
// with `digit_separators`, "_" counts as a digit too (as YAML 1.1 readers take it).
bool IsFloatText(std::string_view s, bool digit_separators = false);

}  // namespace tarsel::common::structure
