/*
 * Converts nodes of the value tree into scalars, bytes and records. DecodeRecord walks a field
 * table, matches fields to map entries and calls each matched field's decode function, which goes
 * back through Decoder::DecodeValue into the detail conversions or a nested DecodeRecord.
 * DecoderOptions decides how far a value may change its kind on the way. Field errors are gathered
 * and joined at the end, so one bad field does not stop the others. The tag cache, kept per
 * thread, is the state that outlives a call.
 */
#include "common/structure/decoder.h"
#include "common/utils/slices.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <limits>
#include <set>
#include <type_traits>
#include <unordered_map>

#include <openssl/evp.h>

namespace tarsel::common::structure {

std::string UnderscoreToHyphen(std::string_view key) {
  std::string out(key);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

namespace detail {
namespace {

Error Unconvertible(const std::string& name, std::string_view type, const Value& v) {
  return Errorf("'%s' expected type '%s', got unconvertible type '%s'", name, type, v.KindName());
}

// Needs an Int or Uint value: whatever is not Int is read with AsUint, so the caller checks for an
// integer kind first.
Error OutOfRange(const std::string& name, std::string_view type, const Value& v) {
  const std::string number =
      v.kind() == Value::Kind::Int ? std::to_string(v.AsInt()) : std::to_string(v.AsUint());
  return Errorf("'%s' value %s does not fit type '%s'", name, number, type);
}

// The cast matters: std::tolower is undefined for negative values, which a plain char above 127
// can have.
char Lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Underscores may only separate digits, or follow a base prefix.
bool UnderscoreOK(std::string_view s) {
  // Holds the class of the last character: '^' at the start, '0' for a digit or base prefix, '_'
  // for an underscore, '!' for anything else. So "1_000" and "0x_ff" pass, while "_1", "1__0" and
  // "1_" fail.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Syntax and Range stay apart because ParserError words them differently.
enum class ParseFailure { None, Syntax, Range };

// Unsigned text with the base taken from its prefix; fits `bits`.
ParseFailure ParseUnsigned(std::string_view s, int bits, uint64_t& out) {
  if (s.empty()) return ParseFailure::Syntax;
  // Kept with its prefix for the underscore check: "0x_1f" is valid, but the "_1f" left after
  // stripping would be refused.
  const std::string_view whole = s;
  int base = 10;
  if (s[0] == '0') {
    // Something must follow the prefix. A bare "0x" falls through to the octal branch, where 'x'
    // is refused as a digit.
    if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      // A plain leading zero means octal: "010" gives 8 and "08" is a syntax error. For "0" itself
      // no digit is left and n stays 0.
      base = 8;
      s.remove_prefix(1);
    }
  }
  // 64 bits are handled apart because shifting a 64-bit value by 64 is undefined.
  const uint64_t max =
      bits >= 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << bits) - 1;
  bool underscores = false;
  bool range = false;
  uint64_t n = 0;
  for (char c : s) {
    int d = 0;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = Lower(c) - 'a' + 10;
    } else {
      return ParseFailure::Syntax;
    }
    if (d >= base) return ParseFailure::Syntax;
    // Scanning goes on after an overflow so that a bad character further on still wins: for 8 bits
    // "999" is a Range failure, but "999x" is a Syntax one.
    if (range) continue;
    // Tested before multiplying, since the product would wrap unnoticed. In base 10, with n at
    // 1844674407370955161, a last digit 5 still fits 64 bits and a 6 does not.
    if (n > (std::numeric_limits<uint64_t>::max() - d) / base) {
      range = true;
      continue;
    }
    n = n * base + d;
    if (n > max) range = true;
  }
  if (underscores && !UnderscoreOK(whole)) return ParseFailure::Syntax;
  if (range) return ParseFailure::Range;
  out = n;
  return ParseFailure::None;
}

ParseFailure ParseSigned(std::string_view s, int bits, int64_t& out) {
  if (s.empty()) return ParseFailure::Syntax;
  bool negative = false;
  std::string_view body = s;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    body.remove_prefix(1);
  }
  uint64_t magnitude = 0;
  ParseFailure f = ParseUnsigned(body, 64, magnitude);
  if (f == ParseFailure::None && body.find('_') != std::string_view::npos && !UnderscoreOK(s)) {
    f = ParseFailure::Syntax;
  }
  if (f != ParseFailure::None) return f;
  // The magnitude was read with 64 bits, so the field's own limit is applied here, and it depends
  // on the sign: for 8 bits the cutoff is 128, which lets "-128" through and refuses "128".
  const uint64_t cutoff = uint64_t{1} << (bits - 1);
  if (!negative && magnitude >= cutoff) return ParseFailure::Range;
  if (negative && magnitude > cutoff) return ParseFailure::Range;
  // Negating in unsigned arithmetic keeps the smallest value defined: a magnitude of 2^63 wraps to
  // itself and the cast gives the minimum int64_t.
  out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return ParseFailure::None;
}

std::string ParserError(std::string_view func, const std::string& text, ParseFailure f) {
  return Sprintf("strconv.%s: parsing %q: %s", func, text,
                 f == ParseFailure::Range ? "value out of range" : "invalid syntax");
}

// A float converted to a signed integer, toward zero; values out of range give the
// smallest integer rather than undefined behaviour.
int64_t TruncateFloat(double f) {
  // Written as a negated test so that NaN, for which both comparisons are false, also ends up
  // here.
  if (!(f > -9223372036854775808.0 && f < 9223372036854775808.0)) {
    return std::numeric_limits<int64_t>::min();
  }
  return static_cast<int64_t>(f);
}

// Negative input takes the signed path and wraps: -1.5 becomes -1 and then 2^64-1. NaN and values
// from 2^64 upwards give 2^63.
uint64_t TruncateFloatUnsigned(double f) {
  if (f < 0) return static_cast<uint64_t>(TruncateFloat(f));
  if (!(f < 18446744073709551616.0)) return uint64_t{1} << 63;
  return static_cast<uint64_t>(f);
}

// Whether an integer value fits a field of `bits` bits of T's signedness.
template <class T>
bool FitsBits(const Value& v, int bits) {
  if constexpr (std::is_signed_v<T>) {
    // For 8 bits max is 127, and -max - 1 gives the lower bound -128 without overflowing at 64
    // bits.
    const int64_t max =
        bits >= 64 ? std::numeric_limits<int64_t>::max() : (int64_t{1} << (bits - 1)) - 1;
    return v.kind() == Value::Kind::Int ? v.AsInt() >= -max - 1 && v.AsInt() <= max
                                        : v.AsUint() <= static_cast<uint64_t>(max);
  } else {
    const uint64_t max =
        bits >= 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << bits) - 1;
    // The sign is tested before the cast, which would otherwise turn -1 into the largest unsigned
    // value.
    return v.kind() == Value::Kind::Int ? v.AsInt() >= 0 && static_cast<uint64_t>(v.AsInt()) <= max
                                        : v.AsUint() <= max;
  }
}

// ToSigned (T int64_t) and ToUnsigned (T uint64_t): an integer of T's own kind always
// converts; the other kind, a float (toward zero) and a decimal string only with LooseTypes.
template <class T>
Error ToInteger(const DecoderOptions& o, const std::string& name, const Value& v, int bits,
                std::string_view type, T& out) {
  constexpr bool kSigned = std::is_signed_v<T>;
  const bool is_integer = v.kind() == Value::Kind::Int || v.kind() == Value::Kind::Uint;
  // Comes before the conversion so that, under IntegersByValue, 300 for an 8-bit field is reported
  // instead of cast.
  if (o.IntegersByValue && is_integer && !FitsBits<T>(v, bits)) return OutOfRange(name, type, v);
  const Value::Kind own = kSigned ? Value::Kind::Int : Value::Kind::Uint;
  if (is_integer && (o.IntegersByValue || o.LooseTypes || v.kind() == own)) {
    out = v.kind() == Value::Kind::Int ? static_cast<T>(v.AsInt()) : static_cast<T>(v.AsUint());
    return {};
  }
  if (!o.LooseTypes) return Unconvertible(name, type, v);
  if (v.kind() == Value::Kind::Float) {
    out = kSigned ? static_cast<T>(TruncateFloat(v.AsFloat()))
                  : static_cast<T>(TruncateFloatUnsigned(v.AsFloat()));
    return {};
  }
  if (v.kind() != Value::Kind::String) return Unconvertible(name, type, v);
  // For strings the parser itself applies `bits`, so "300" for an 8-bit unsigned field is a range
  // failure. `out` is written on success only.
  ParseFailure f;
  if constexpr (kSigned) {
    f = ParseSigned(v.AsString(), bits, out);
  } else {
    f = ParseUnsigned(v.AsString(), bits, out);
  }
  if (f != ParseFailure::None) {
    return Errorf("cannot parse '%s' as int: %s", name,
                  ParserError(kSigned ? "ParseInt" : "ParseUint", v.AsString(), f));
  }
  return {};
}

// Scientific notation with a capital E and the fewest digits that read back the same.
std::string FormatFloatE(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  std::string s;
  // Tries growing precision until the text reads back equal: 1.5 first gives "2E+00", which reads
  // as 2, then "1.5E+00", which matches.
  for (int precision = 0; precision <= 17; ++precision) {
    s = fmt::format("{:.{}E}", f, precision);
    if (std::strtod(s.c_str(), nullptr) == f) break;
  }
  return s;
}

}  // namespace

// LooseTypes lets integers through as "not zero"; floats and strings are refused even then.
Error ToBool(const DecoderOptions& o, const std::string& name, const Value& v, bool& out) {
  switch (v.kind()) {
    case Value::Kind::Bool:
      out = v.AsBool();
      return {};
    case Value::Kind::Int:
      if (!o.LooseTypes) break;
      out = v.AsInt() != 0;
      return {};
    case Value::Kind::Uint:
      if (!o.LooseTypes) break;
      out = v.AsUint() != 0;
      return {};
    default:
      break;
  }
  return Unconvertible(name, "bool", v);
}

Error ToSigned(const DecoderOptions& o, const std::string& name, const Value& v, int bits,
               std::string_view type, int64_t& out) {
  return ToInteger(o, name, v, bits, type, out);
}

Error ToUnsigned(const DecoderOptions& o, const std::string& name, const Value& v, int bits,
                 std::string_view type, uint64_t& out) {
  return ToInteger(o, name, v, bits, type, out);
}

Error ToFloat(const DecoderOptions& o, const std::string& name, const Value& v, bool narrow,
              std::string_view type, double& out) {
  switch (v.kind()) {
    case Value::Kind::Float:
      out = v.AsFloat();
      break;
    // A Uint converts under any options, whereas an Int needs LooseTypes.
    case Value::Kind::Uint:
      out = static_cast<double>(v.AsUint());
      break;
    case Value::Kind::Int:
      if (!o.LooseTypes) return Unconvertible(name, type, v);
      out = static_cast<double>(v.AsInt());
      break;
    case Value::Kind::String: {
      if (!o.LooseTypes) return Unconvertible(name, type, v);
      std::string_view s = v.AsString();
      // std::from_chars takes a leading '-' but no '+', so the plus is dropped first.
      if (s.starts_with('+')) s.remove_prefix(1);
      double parsed = 0;
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), parsed);
      ParseFailure f = ParseFailure::None;
      // Unread trailing text is tested ahead of the range, so "1e999x" is a syntax failure and
      // "1e999" a range one.
      if (s.empty() || end != s.data() + s.size() || ec == std::errc::invalid_argument) {
        f = ParseFailure::Syntax;
      } else if (ec == std::errc::result_out_of_range ||
                 (narrow && std::isfinite(parsed) && std::isinf(static_cast<float>(parsed)))) {
        // A narrow field also gets here when the number fits a double but not a float, as "1e39"
        // does. The isfinite test keeps a literal "inf" from counting as out of range.
        f = ParseFailure::Range;
      }
      if (f != ParseFailure::None) {
        return Errorf("cannot parse '%s' as int: %s", name,
                      ParserError("ParseFloat", v.AsString(), f));
      }
      out = parsed;
      break;
    }
    default:
      return Unconvertible(name, type, v);
  }
  // Rounds to float precision here, so the caller's cast back to float changes nothing more.
  if (narrow) out = static_cast<float>(out);
  return {};
}

std::optional<std::string> ToText(const DecoderOptions& o, const Value& v) {
  // LooseTypes takes precedence: with both options set, a float is written by FormatFloatE, so 1.5
  // becomes "1.5E+00". A value ScalarText has no text for goes on to the switch.
  if (o.ScalarsAsText && !o.LooseTypes) {
    if (auto text = ScalarText(v)) return text;
  }
  switch (v.kind()) {
    case Value::Kind::String:
      return v.AsString();
    case Value::Kind::Int:
      if (o.LooseTypes) return std::to_string(v.AsInt());
      break;
    case Value::Kind::Uint:
      if (o.LooseTypes) return std::to_string(v.AsUint());
      break;
    case Value::Kind::Float:
      if (o.LooseTypes) return FormatFloatE(v.AsFloat());
      break;
    default:
      break;
  }
  return std::nullopt;
}

Error ToString(const DecoderOptions& o, const std::string& name, const Value& v, std::string& out) {
  if (auto text = ToText(o, v)) {
    out = std::move(*text);
    return {};
  }
  return Unconvertible(name, "string", v);
}

Error DecodeBase64(const std::string& name, const std::string& text, std::vector<uint8_t>& out) {
  const Error bad = Error::New("illegal base64 data");
  if (text.size() % 4 != 0) return Errorf("try decode '%s' by base64 error: %w", name, bad);
  // Four characters decode to three bytes; the extra byte keeps the buffer from being empty when
  // the text is.
  std::vector<uint8_t> decoded(text.size() / 4 * 3 + 1);
  const int n = EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return Errorf("try decode '%s' by base64 error: %w", name, bad);
  size_t length = static_cast<size_t>(n);
  // EVP_DecodeBlock keeps the zero bytes that stand for padding.
  if (text.ends_with("==")) {
    // For "QQ==" the decoder reports 3 bytes, of which 1 is data. The double sign is tested first
    // because such text also ends with a single one.
    length -= 2;
  } else if (text.ends_with('=')) {
    length -= 1;
  }
  decoded.resize(length);
  out = std::move(decoded);
  return {};
}

Error JoinComma(std::vector<Error> errs) {
  // Empty errors are dropped here, so callers may push a result without testing it.
  std::erase_if(errs, [](const Error& e) { return !e; });
  if (errs.empty()) return {};
  // A lone error is returned as it is, without a wrapper around it.
  if (errs.size() == 1) return errs.front();
  std::string text;
  for (const Error& e : errs) {
    if (!text.empty()) text += ",";
    text += e.text();
  }
  return Error::Wrapping(std::move(text), std::move(errs));
}

std::string ItemName(const std::string& name, size_t index) {
  // Made for every list item of a configuration (tens of thousands of rules): no format parsing.
  return name + "[" + std::to_string(index) + "]";
}

// Gives names such as "hosts[a]" for error texts. Null, list and map keys have no text of their
// own and show as "<nil>".
std::string EntryName(const std::string& name, const Value& key) {
  std::string key_text;
  switch (key.kind()) {
    case Value::Kind::String:
      key_text = key.AsString();
      break;
    case Value::Kind::Int:
      key_text = std::to_string(key.AsInt());
      break;
    case Value::Kind::Uint:
      key_text = std::to_string(key.AsUint());
      break;
    case Value::Kind::Bool:
      key_text = key.AsBool() ? "true" : "false";
      break;
    case Value::Kind::Float:
      key_text = Sprintf("%v", key.AsFloat());
      break;
    default:
      key_text = "<nil>";
  }
  return name + "[" + key_text + "]";
}

}  // namespace detail

namespace {

// A field waiting to be matched. `self` is the record that directly holds it, which for a squashed
// field is the inner record, not the one DecodeRecord was called with.
struct PendingField {
  const FieldInfo* field;
  void* self;
  TagInfo tag;
};

// ParseTag for a field, kept per thread: every record decoded reads its whole table again (a
// subscription of 5,000 proxies reads the same tables 5,000 times). An entry is used only while
// the field still has the name and tags it was parsed from, so a table freed and another made at
// its address reads right.
TagInfo CachedTag(const FieldInfo& field, const std::string& tag_key) {
  struct Entry {
    bool parsed = false;
    std::string name, tags, tag_key;
    TagInfo tag;
  };
  // Being per thread, the cache needs no lock.
  thread_local std::unordered_map<const FieldInfo*, Entry> cache;
  if (cache.size() > 8192) cache.clear();  // tables made and dropped again and again
  Entry& entry = cache[&field];
  if (!entry.parsed || entry.name != field.name || entry.tags != field.tags ||
      entry.tag_key != tag_key)
    entry = Entry{true, field.name, field.tags, tag_key, ParseTag(field, tag_key)};
  // Returned by value, because a later call may clear the cache or overwrite this entry while the
  // caller still holds the tag.
  return entry.tag;
}

}  // namespace

Error Decoder::DecodeRecord(const std::string& name, const Value& src, const FieldTable& fields,
                            void* self) const {
  if (src.kind() != Value::Kind::Map) {
    return Errorf("'%s' expected a map, got '%s'", name, src.KindName());
  }
  // Checked for the whole map before any field is written; the AsString calls on keys further down
  // rely on it.
  for (const MapEntry& entry : src.AsMap()) {
    if (entry.key.kind() != Value::Kind::String) {
      return Errorf("'%s' needs a map with string keys, has '%s' keys", name, entry.key.KindName());
    }
  }

  std::vector<Error> errs;
  std::vector<PendingField> list;
  std::optional<PendingField> remainder;
  // Queue of tables still to read. Squashed records are appended, so the outer record's fields
  // come before the fields of the records squashed into it.
  std::deque<std::pair<const FieldTable*, void*>> records = {{&fields, self}};
  while (!records.empty()) {
    // Copies the pair, as pop_front destroys the element it came from.
    auto [table, record] = records.front();
    records.pop_front();
    for (const FieldInfo& field : *table) {
      TagInfo tag = CachedTag(field, options_.TagKey);
      if (tag.squash) {
        if (field.record) {
          records.emplace_back(&field.nested(), field.locate(record));
        } else {
          errs.push_back(
              Errorf("%s: unsupported type for squash: %s", field.name, field.kind_name));
        }
      } else if (tag.remain) {
        // With several such fields, the last one read takes the remaining keys.
        remainder = PendingField{&field, record, tag};
      } else {
        list.push_back(PendingField{&field, record, tag});
      }
    }
  }

  // The map's keys as the normaliser writes them, made once for the record, not once per field.
  const Value::Map& entries = src.AsMap();
  // Runs parallel to `entries`: normalized[i] belongs to entries[i]. It stays empty without a
  // normaliser.
  std::vector<std::string> normalized;
  if (options_.KeyNormalizer) {
    normalized.reserve(entries.size());
    for (const MapEntry& entry : entries)
      normalized.push_back(options_.KeyNormalizer(entry.key.AsString()));
  }

  std::set<std::string> consumed;
  std::vector<std::string> unset;
  for (const PendingField& p : list) {
    // A field tagged "-" is never filled. Its key is not marked as consumed either, so a map entry
    // of that name goes to the remainder field if there is one.
    if (p.tag.key == "-") continue;
    const MapEntry* match = nullptr;
    // An exact match is preferred. The loop has no break, so of duplicate keys the last one wins.
    for (const MapEntry& entry : entries) {
      if (entry.key.AsString() == p.tag.key) match = &entry;
    }
    std::string key = p.tag.key;
    if (match == nullptr) {
      // Both sides are normalised for the fallback: with UnderscoreToHyphen, the map key
      // "Skip_Verify" reaches a field tagged "skip-verify". Here the first match in map order
      // wins.
      if (options_.KeyNormalizer) key = options_.KeyNormalizer(key);
      for (size_t i = 0; i < entries.size(); ++i) {
        if (utils::AsciiEqualFold(
                options_.KeyNormalizer ? normalized[i] : entries[i].key.AsString(), key)) {
          match = &entries[i];
          break;
        }
      }
    }
    if (match == nullptr) {
      // `key` may have been normalised above, and that form is what the error text lists.
      if (!p.tag.omitempty && !options_.MissingKeysAllowed) unset.push_back(key);
      continue;
    }
    // Records the map's own spelling, not the tag's, because the remainder step below compares
    // against the map's keys.
    if (remainder) consumed.insert(match->key.AsString());
    // At the top level the name is empty, so paths start as "dns" and not ".dns".
    const std::string field_name = name.empty() ? p.tag.key : name + "." + p.tag.key;
    if (Error err = p.field->decode(*this, field_name, match->value, p.self)) errs.push_back(err);
  }

  if (remainder) {
    Value rest = Value::MakeMap();
    for (const MapEntry& entry : src.AsMap()) {
      if (!consumed.contains(entry.key.AsString())) rest.AsMap().push_back(entry);
    }
    // With nothing left over, the remainder field is not touched and keeps what the caller put
    // there.
    if (!rest.AsMap().empty()) {
      errs.push_back(remainder->field->decode(*this, name, rest, remainder->self));
    }
  }

  if (!unset.empty()) {
    // Sorted so that the text does not depend on the order of the field tables.
    std::sort(unset.begin(), unset.end());
    std::string keys;
    for (const std::string& k : unset) {
      if (!keys.empty()) keys += ", ";
      keys += k;
    }
    errs.push_back(Errorf("'%s' has unset fields: %s", name, keys));
  }
  // Fields decoded before or after a failing one keep their new values; an error does not roll the
  // record back.
  return detail::JoinComma(std::move(errs));
}

}  // namespace tarsel::common::structure
