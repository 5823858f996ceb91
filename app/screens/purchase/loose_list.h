#pragma once

#include <vector>

#include "app/panel/json_readers.h"

namespace nerovik::purchase {

// The panel sends some lists as a JSON list, an object of values, a JSON text of a list or a
// plain comma-separated text ("[1, 2]" or "a,b"). Null, nothing, "" and "null" are empty lists;
// a plain text loses its brackets and double quotes, is split at commas, and its pieces are
// trimmed with the empty ones dropped.
std::vector<panel::Json> jsonLooseList(const panel::Json* value);

}  // namespace nerovik::purchase
