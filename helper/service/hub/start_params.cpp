#include "helper/service/hub/start_params.h"

#include <nlohmann/json.hpp>

#include <set>

namespace helper::service::hub {
namespace {

using json = nlohmann::json;

std::string Quote(const std::string& s) {
  return json(s).dump();
}

bool PrintableToken(const std::string& token) {
  if (token.empty() || token.size() > kMaxTokenLength) return false;
  for (char c : token) {
    if (c < 0x21 || c > 0x7e) return false;
  }
  return true;
}

// Streams the body and stops at the first fault, so nothing beyond the record is built.
class StartParamsReader : public nlohmann::json_sax<json> {
 public:
  bool null() override { return Scalar("null"); }
  bool boolean(bool v) override {
    return Scalar(std::string("boolean `") + (v ? "true" : "false") + "`");
  }
  bool number_integer(number_integer_t v) override {
    return Scalar("integer `" + std::to_string(v) + "`");
  }
  bool number_unsigned(number_unsigned_t v) override {
    return Scalar("integer `" + std::to_string(v) + "`");
  }
  bool number_float(number_float_t, const string_t& s) override {
    return Scalar("floating point `" + s + "`");
  }
  bool binary(binary_t&) override { return Scalar("bytes"); }
  bool string(string_t& s) override {
    if (depth_ == 0) {
      return Fail("invalid type: string " + Quote(s) + ", expected struct StartParams");
    }
    PositionalField();
    if (depth_ == 1 && top_ == kArray && elements_ > 2) return Fail("trailing characters");
    if (depth_ > 1 || !field_) return true;
    if (*field_ == "token" && !PrintableToken(s)) {
      return Fail("invalid value: string, expected a printable token of at most 256 characters");
    }
    Field(*field_) = std::move(s);
    return true;
  }

  bool start_object(std::size_t) override { return Open(kObject, "map"); }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(kArray, "sequence"); }
  bool end_array() override { return Close(); }

  bool key(string_t& k) override {
    if (depth_ != 1) return true;
    if (!seen_keys_.insert(k).second) return Fail("duplicate field `" + k + "`");
    field_.reset();
    if (k == "path" || k == "arg" || k == "token") field_ = k;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." without the tag.
    std::string text = e.what();
    std::size_t tag_end = text.find("] ");
    return Fail(tag_end == std::string::npos ? text : text.substr(tag_end + 2));
  }

  const std::optional<std::string>& error() const { return error_; }
  StartParams& params() { return params_; }

 private:
  enum Kind { kObject, kArray };

  std::optional<std::string>& Field(const std::string& name) {
    if (name == "path") return path_;
    if (name == "arg") return arg_;
    return params_.token;
  }

  // Before a value at the record's level, arrays name their fields by position.
  void PositionalField() {
    if (depth_ != 1 || top_ != kArray) return;
    ++elements_;
    field_.reset();
    if (elements_ == 1) field_ = "path";
    if (elements_ == 2) field_ = "arg";
  }

  bool Scalar(const std::string& what) {
    if (depth_ == 0) return Fail("invalid type: " + what + ", expected struct StartParams");
    PositionalField();
    if (depth_ == 1 && top_ == kArray && elements_ > 2) return Fail("trailing characters");
    if (depth_ == 1 && field_) return Fail("invalid type: " + what + ", expected a string");
    return true;
  }

  bool Open(Kind kind, const char* what) {
    if (depth_ == 0) {
      top_ = kind;
    } else if (depth_ == 1) {
      PositionalField();
      if (top_ == kArray && elements_ > 2) return Fail("trailing characters");
      if (field_) return Fail(std::string("invalid type: ") + what + ", expected a string");
    }
    ++depth_;
    return true;
  }

  bool Close() {
    --depth_;
    if (depth_ != 0) return true;
    if (top_ == kArray && elements_ < 2) {
      return Fail("invalid length " + std::to_string(elements_) +
                  ", expected struct StartParams with 2 elements");
    }
    if (!path_) return Fail("missing field `path`");
    if (!arg_) return Fail("missing field `arg`");
    params_.path = std::move(*path_);
    params_.arg = std::move(*arg_);
    return true;
  }

  bool Fail(std::string text) {
    if (!error_) error_ = std::move(text);
    return false;
  }

  int depth_ = 0;
  Kind top_ = kObject;
  int elements_ = 0;
  std::set<std::string> seen_keys_;
  std::optional<std::string> field_;
  std::optional<std::string> path_;
  std::optional<std::string> arg_;
  StartParams params_;
  std::optional<std::string> error_;
};

}  // namespace

std::variant<StartParams, std::string> ReadStartParams(std::string_view body) {
  StartParamsReader reader;
  bool ok = json::sax_parse(body.begin(), body.end(), &reader, json::input_format_t::json, true);
  if (!ok || reader.error()) {
    return reader.error().value_or("invalid type: unknown, expected struct StartParams");
  }
  return std::move(reader.params());
}

}  // namespace helper::service::hub
