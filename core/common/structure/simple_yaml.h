#pragma once
// A fast reader for the YAML that subscriptions and configurations are made of: block mappings
// and sequences, one-line flow collections, one-line plain and quoted scalars and comments.
// yaml-cpp needs over 100 ms for 5,000 proxies of a subscription; this reads them in a few.
// It answers only where it is sure to give yaml-cpp's result (ReadYAMLWithYamlCpp): on anything
// else (anchors, tags, block or multi-line scalars, documents markers, complex keys, tabs,
// unusual line breaks, errors) it declines and the caller reads the text with yaml-cpp.
#include <optional>
#include <string_view>

#include "common/structure/value.h"

namespace tarsel::common::structure {

// The first document's value, or none when the text is beyond the subset. The text must have
// passed CheckNesting; the reader still declines documents deeper than kMaxDepth.
std::optional<Value> ReadSimpleYAML(std::string_view text);

}  // namespace tarsel::common::structure
