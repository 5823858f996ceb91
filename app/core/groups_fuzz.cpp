// A getProxies answer through the reshaping into groups and the line choice built on it.
#include <cstddef>
#include <cstdint>

#include "app/core/groups.h"

using nerovik::records::Json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Json answer = Json::parse(data, data + size, nullptr, false);
  if (answer.is_discarded()) return 0;
  std::vector<nerovik::core::Group> groups;
  try {
    groups = nerovik::core::groupsFromProxies(answer);
  } catch (const nerovik::records::JsonReadError&) {
    return 0;
  }
  const nerovik::records::TextMap selected{{"L", "x"}};
  for (auto mode : {nerovik::records::Mode::rule, nerovik::records::Mode::global}) {
    nerovik::core::currentGroups(mode, groups);
    nerovik::core::needsAutoSelection(mode, groups, selected);
  }
  if (const auto main = nerovik::core::mainGroup(groups); main && !groups.empty()) {
    nerovik::core::pickGroupMember(groups.front(), *main,
                                   nerovik::core::currentLineOf(*main, selected));
  }
  return 0;
}
