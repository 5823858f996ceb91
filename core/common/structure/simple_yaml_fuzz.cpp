// The fast YAML reader against yaml-cpp on any bytes: wherever the fast reader answers, yaml-cpp
// must read the same text without error and give the same tree.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/structure/nesting.h"
#include "common/structure/same_tree.h"
#include "common/structure/simple_yaml.h"
#include "common/structure/yaml_cpp_reader.h"

using tarsel::common::structure::CheckNesting;
using tarsel::common::structure::ReadSimpleYAML;
using tarsel::common::structure::ReadYAMLWithYamlCpp;
using tarsel::common::structure::SameTree;
using tarsel::common::structure::ToJSON;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (CheckNesting(text)) return 0;  // FromYAML refuses these before either reader
  const auto fast = ReadSimpleYAML(text);
  if (!fast) return 0;
  const auto reference = ReadYAMLWithYamlCpp(text);
  if (!reference.ok()) {
    std::fprintf(stderr, "fast reader accepted what yaml-cpp refuses: %s\n",
                 reference.error().text().c_str());
    std::abort();
  }
  if (!SameTree(*fast, *reference)) {
    std::fprintf(stderr, "trees differ:\nfast:     %s\nyaml-cpp: %s\n",
                 ToJSON(*fast)
                     .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                     .c_str(),
                 ToJSON(*reference)
                     .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                     .c_str());
    std::abort();
  }
  return 0;
}
