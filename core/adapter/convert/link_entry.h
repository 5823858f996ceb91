#pragma once
// What every share-link scheme shares: the conversion's state and small helpers for filling a
// proxy entry. Internal to the converter.
#include <functional>
#include <string>
#include <string_view>

#include "adapter/convert/unique_name.h"
#include "adapter/convert/url.h"
#include "common/errors/result.h"
#include "common/structure/value.h"

namespace tarsel::adapter::convert {

using common::structure::Value;

// One conversion: its names, and where each entry goes as soon as its line is converted.
struct Conversion {
  NameRegister names;
  std::function<Error(Value&)> take;
  size_t produced = 0;
  Error stopped;  // the first error `take` gave; no entry is taken after it

  void Add(Value entry) {
    if (stopped) return;
    ++produced;
    stopped = take(entry);
  }
};

// Each scheme converts one line (whole, scheme included) into zero or more entries.
void ConvertShadowsocks(Conversion& c, std::string_view line);
void ConvertShadowsocksR(Conversion& c, std::string_view line);
void ConvertTrojan(Conversion& c, std::string_view line);
void ConvertTuic(Conversion& c, std::string_view line);
void ConvertHysteria(Conversion& c, std::string_view line);
void ConvertHysteria2(Conversion& c, std::string_view scheme, std::string_view line);
void ConvertAnyTLS(Conversion& c, std::string_view line);
void ConvertMieru(Conversion& c, std::string_view line);
void ConvertHTTPOrSocks(Conversion& c, std::string_view scheme, std::string_view line);
void ConvertVMess(Conversion& c, std::string_view line);
void ConvertVLESS(Conversion& c, std::string_view line);

inline Value Text(std::string s) {
  return Value::String(std::move(s));
}

// The entry a link starts: "name", "type", "server" and "port", in that order.
Value NewLinkEntry(std::string name, std::string type, Value server, Value port);

// Text split at every "," (one empty element for an empty text, as callers check first).
Value SplitList(std::string_view text, char separator = ',');
Value OneElementList(std::string text);

// "1", "t", "T", "TRUE", "true", "True" are true; everything else, the empty text included,
// is false. `valid` tells whether the text was a boolean at all.
bool ParseBool(std::string_view text, bool* valid = nullptr);

std::string Lower(std::string_view text);

}  // namespace tarsel::adapter::convert
