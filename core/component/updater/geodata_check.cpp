#include "component/updater/geodata_check.h"

#include <cctype>
#include <cstdint>
#include <optional>

#include "common/errors/result.h"
#include "common/strfmt/sprintf.h"
#include "common/utils/slices.h"

namespace tarsel::component::updater {

namespace {

// Reads protocol-buffer fields one after the other; hand-written because the check needs only
// the first text of each entry, not a generated message class.
class WireReader {
 public:
  explicit WireReader(std::string_view bytes) : rest_(bytes) {}

  bool Done() const { return rest_.empty(); }

  // The next field: its number and, for length-delimited fields, its bytes. Other wire types
  // are skipped and give an empty value.
  struct Field {
    uint64_t number = 0;
    uint32_t wire_type = 0;
    std::string_view bytes;
  };
  std::optional<Field> Next() {
    std::optional<uint64_t> key = Varint();
    if (!key) return std::nullopt;
    Field field{*key >> 3, static_cast<uint32_t>(*key & 7), {}};
    switch (field.wire_type) {
      case 0:
        if (!Varint()) return std::nullopt;
        break;
      case 1:
        if (!Skip(8)) return std::nullopt;
        break;
      case 2: {
        std::optional<uint64_t> length = Varint();
        if (!length || *length > rest_.size()) return std::nullopt;
        field.bytes = rest_.substr(0, *length);
        rest_.remove_prefix(*length);
        break;
      }
      case 5:
        if (!Skip(4)) return std::nullopt;
        break;
      default:
        return std::nullopt;
    }
    return field;
  }

 private:
  std::optional<uint64_t> Varint() {
    uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (rest_.empty()) return std::nullopt;
      const auto byte = static_cast<uint8_t>(rest_.front());
      rest_.remove_prefix(1);
      value |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) return value;
    }
    return std::nullopt;
  }
  bool Skip(size_t n) {
    if (rest_.size() < n) return false;
    rest_.remove_prefix(n);
    return true;
  }

  std::string_view rest_;
};

// Whether some entry (field 1 of the list) has `code` as its field 1; an error when the bytes
// are not a readable list.
Result<bool> HasEntry(std::string_view bytes, std::string_view code) {
  const Error malformed = Error::New("proto: cannot parse invalid wire-format data");
  WireReader list(bytes);
  bool found = false;
  while (!list.Done()) {
    auto entry = list.Next();
    if (!entry) return malformed;
    if (entry->number != 1 || entry->wire_type != 2) continue;
    WireReader fields(entry->bytes);
    while (!fields.Done()) {
      auto field = fields.Next();
      if (!field) return malformed;
      if (field->number == 1 && field->wire_type == 2 &&
          common::utils::AsciiEqualFold(field->bytes, code)) {
        found = true;
      }
    }
  }
  return found;
}

}  // namespace

Error CheckGeoIPList(std::string_view bytes, std::string_view code) {
  Result<bool> found = HasEntry(bytes, code);
  if (!found) return found.error();
  return *found ? Error{} : Error::New(Sprintf("country %s not found", code));
}

Error CheckGeoSiteList(std::string_view bytes, std::string_view code) {
  Result<bool> found = HasEntry(bytes, code);
  if (!found) return found.error();
  return *found ? Error{} : Error::New(Sprintf("list %s not found", code));
}

}  // namespace tarsel::component::updater
