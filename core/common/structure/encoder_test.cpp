/*
 * Encodes small records under the "json" tag and compares the whole dumped text, so key names,
 * order and left-out fields are checked together. Write does this for Sample, which mixes many
 * kinds of field; Plain covers fields without omitempty and Unwritable a field with no encode
 * function. The last test gives ToJSON a map directly, to fix how keys that are not texts are
 * written.
 */
#include "common/structure/encoder.h"

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/structure/decoder.h"

namespace tarsel::common::structure {
namespace {

// IsEmptyValue has no branch for such a type and returns false, so a Level of 0 is written as
// "low" even under omitempty.
struct Level {
  int value = 0;
  std::string MarshalText() const { return value == 0 ? "low" : "high"; }
  Error UnmarshalText(std::string_view) { return {}; }
};

// Has String but no MarshalText, so it takes the Stringer branch of EncodeValue.
struct Named {
  std::string String() const { return "named"; }
  Error UnmarshalText(std::string_view) { return {}; }
};

struct Base {
  std::string id = "b";
  static const FieldTable& StructureFields() {
    static const FieldTable t = {Field("Id", &Base::id, R"(json:"id")")};
    return t;
  }
};

struct Sample {
  Base base;
  int64_t port = 0;
  uint16_t small = 0;
  bool on = false;
  double ratio = 0;
  std::string text;
  std::vector<std::string> list;
  std::optional<std::vector<std::string>> maybe_list;
  std::optional<bool> maybe_flag;
  std::map<std::string, Value> mapping;
  Value any;
  Level level;
  Named named;
  std::string hidden = "secret";
  // Its table entry has only a yaml tag, so under "json" it is written by its field name,
  // "Untagged".
  std::string untagged = "u";
  static const FieldTable& StructureFields() {
    using S = Sample;
    static const FieldTable t = {
        Field("Base", &S::base, R"(json:",squash")"),
        Field("Port", &S::port, R"(json:"port,omitempty")"),
        Field("Small", &S::small, R"(json:"small,omitempty")"),
        Field("On", &S::on, R"(json:"on,omitempty")"),
        Field("Ratio", &S::ratio, R"(json:"ratio,omitempty")"),
        Field("Text", &S::text, R"(json:"text,omitempty")"),
        Field("List", &S::list, R"(json:"list,omitempty")"),
        Field("MaybeList", &S::maybe_list, R"(json:"maybe-list,omitempty")"),
        Field("MaybeFlag", &S::maybe_flag, R"(json:"maybe-flag,omitempty")"),
        Field("Mapping", &S::mapping, R"(json:"mapping,omitempty")"),
        Field("Any", &S::any, R"(json:"any,omitempty")"),
        Field("Level", &S::level, R"(json:"level,omitempty")"),
        Field("Named", &S::named, R"(json:"named")"),
        Field("Hidden", &S::hidden, R"(json:"-")"),
        Field("Untagged", &S::untagged, R"(yaml:"untagged")"),
    };
    return t;
  }
};

std::string Write(const Sample& s) {
  return ToJSON(Encoder("json").EncodeValue(s)).dump();
}

TEST(EncoderTest, OmitsEmptyValuesAndWritesTheRestInFieldOrder) {
  // Empty values are left out; records and text forms never count as empty; an optional list
  // counts as empty when absent or empty, an optional flag only when absent.
  Sample empty;
  // Makes the list present but empty, which IsEmptyValue treats the same as absent.
  empty.maybe_list.emplace();
  EXPECT_EQ(Write(empty), R"({"id":"b","level":"low","named":"named","Untagged":"u"})");

  Sample full;
  full.port = -1;
  full.small = 65535;
  full.on = true;
  full.ratio = 0.5;
  full.text = "t";
  full.list = {"a"};
  full.maybe_list = std::vector<std::string>{"b"};
  // Present though false, so it must be written, whereas the plain bool on would be left out when
  // false.
  full.maybe_flag = false;
  // std::map orders by key, so "a" is expected before "z" although it is given second.
  full.mapping = {{"z", Value::Int(1)}, {"a", Value::MakeList()}};
  full.any = Value::String("x");
  full.level.value = 1;
  EXPECT_EQ(Write(full),
            R"({"id":"b","port":-1,"small":65535,"on":true,"ratio":0.5,"text":"t","list":["a"],)"
            R"("maybe-list":["b"],"maybe-flag":false,"mapping":{"a":[],"z":1},"any":"x",)"
            R"("level":"high","named":"named","Untagged":"u"})");
}

// Without omitempty, EncodeRecord never asks whether a field is empty, so each one is written.
struct Plain {
  std::optional<std::vector<int>> none;
  std::vector<int> empty;
  std::map<std::string, int> no_entries;
  static const FieldTable& StructureFields() {
    static const FieldTable t = {
        Field("None", &Plain::none, R"(json:"none")"),
        Field("Empty", &Plain::empty, R"(json:"empty")"),
        Field("NoEntries", &Plain::no_entries, R"(json:"no-entries")"),
    };
    return t;
  }
};

TEST(EncoderTest, WithoutOmitemptyAbsentIsNullAndEmptyIsEmpty) {
  EXPECT_EQ(ToJSON(Encoder("json").EncodeValue(Plain{})).dump(),
            R"({"none":null,"empty":[],"no-entries":{}})");
}

// Read by the decoder, but with no text form to write back.
struct OnlyReads {
  Error UnmarshalValue(const Value&, std::string_view) { return {}; }
};

struct Unwritable {
  OnlyReads field;
  static const FieldTable& StructureFields() {
    static const FieldTable t = {Field("Field", &Unwritable::field, R"(json:"field")")};
    return t;
  }
};

TEST(EncoderTest, AFieldItCannotWriteIsAProgrammingFault) {
  Unwritable u;
  // Encodable is true for a record whatever its fields are, so this compiles and the fault shows
  // only when EncodeRecord reaches the field.
  EXPECT_THROW(Encoder("json").EncodeRecord(Unwritable::StructureFields(), &u), std::logic_error);
}

TEST(ValueTest, JsonKeysAreTexts) {
  // A key that is a list becomes its JSON text, here "[2]", and the null and unsigned values keep
  // their own JSON forms.
  Value map = Value::MakeMap({{Value::Int(1), Value::Bool(true)},
                              {Value::Bool(false), Value()},
                              {Value::Float(1.5), Value::Uint(18446744073709551615u)},
                              {Value::MakeList({Value::Int(2)}), Value::String("l")}});
  EXPECT_EQ(ToJSON(map).dump(), R"({"1":true,"false":null,"1.5":18446744073709551615,"[2]":"l"})");
}

}  // namespace
}  // namespace tarsel::common::structure
