/*
 * Turns a record into a map value by walking its field table in order and asking each field's
 * encode function for its value.
 */
#include "common/structure/encoder.h"

#include <stdexcept>

namespace tarsel::common::structure {

Value Encoder::EncodeRecord(const FieldTable& fields, const void* self) const {
  Value out = Value::MakeMap();
  for (const FieldInfo& field : fields) {
    const TagInfo tag = ParseTag(field, tag_key_);
    if (tag.key == "-") continue;
    if (tag.omitempty && field.empty(self)) continue;
    // Comes after both skips, so a field tagged "-" or left out as empty needs no encode function.
    if (!field.encode) throw std::logic_error("structure encoder cannot write field " + field.name);
    Value value = field.encode(*this, self);
    if ((tag.squash || tag.remain) && value.kind() == Value::Kind::Map) {
      for (MapEntry& entry : value.AsMap()) {
        if (entry.key.kind() == Value::Kind::String) out.Set(entry.key.AsString(), entry.value);
      }
      continue;
    }
    out.Set(tag.key, std::move(value));
  }
  return out;
}

}  // namespace tarsel::common::structure
