#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace nerovik::panel {

using Json = nlohmann::ordered_json;

// The panel's lenient readers: numbers may come as numbers, numeric texts or booleans, times as
// seconds or milliseconds or ISO texts. They never fail; a value of the wrong kind gives the
// default. A null pointer stands for a missing member.

// An integer itself, a real truncated toward zero, true 1 and false 0, else the text form read
// as an integer, else as a real and truncated, else `fallback`.
std::int64_t jsonInt(const Json* value, std::int64_t fallback = 0);
// The JSON true, or a value whose jsonInt is 1.
bool jsonBool(const Json* value);
// Missing or null: the empty text; a text itself; anything else as written in JSON.
QString jsonText(const Json* value);
// An array: its elements' texts; anything else: the empty list.
QStringList jsonTextList(const Json* value);
// Cents to currency units.
double jsonMoney(const Json* value);
// Seconds since the epoch, or milliseconds when above 10^11, as a number or a decimal text; or
// an ISO 8601 date-time text. Local time; none for anything else.
std::optional<QDateTime> jsonTime(const Json* value);
// Whole seconds since the epoch (rounded down) for writing back, or null.
Json jsonSeconds(const std::optional<QDateTime>& time);

// The member `key` of `object` when `object` is an object that has it, else null.
const Json* member(const Json& object, const char* key);

}  // namespace nerovik::panel
