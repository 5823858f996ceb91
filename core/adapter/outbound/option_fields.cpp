#include "adapter/outbound/option_fields.h"

namespace tarsel::adapter::outbound {

const common::structure::FieldTable& NamedEntryOption::StructureFields() {
  static const common::structure::FieldTable t = NamedEntryFields<NamedEntryOption>();
  return t;
}

common::structure::FieldTable JoinFields(
    std::initializer_list<common::structure::FieldTable> chunks) {
  common::structure::FieldTable joined;
  for (const common::structure::FieldTable& chunk : chunks)
    joined.insert(joined.end(), chunk.begin(), chunk.end());
  return joined;
}

}  // namespace tarsel::adapter::outbound
