#pragma once
// Reading the payload of a request: methods with a payload expect a JSON text in "data".
#include <initializer_list>
#include <string>
#include <utility>

#include "bridge/action.h"
#include "common/errors/result.h"

namespace tarsel::bridge {

// The text in "data"; an error when "data" is not a text.
Result<std::string> PayloadText(const Json& data);

// The JSON object that the text in "data" holds; an error for anything else.
Result<Json> PayloadObject(const Json& data);

// Reads an optional member of `object` of JSON type matching T (text, boolean, integer, list
// of texts, object of texts). Absent or null leaves `out` unchanged; another type is an error
// naming the key.
template <class T>
Error ReadMember(const Json& object, const char* key, T& out);

// ReadMember of each text member of PayloadObject(data), in order, into its string; the first
// failure.
Error ReadPayloadTexts(const Json& data,
                       std::initializer_list<std::pair<const char*, std::string*>> members);

}  // namespace tarsel::bridge
