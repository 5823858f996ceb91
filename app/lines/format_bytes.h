#pragma once
// The byte formatter lives with the panel records, shared with the account screens.
#include "app/panel/format_bytes.h"

namespace nerovik::lines {

using panel::ByteAmount;
using panel::formatBytes;

}  // namespace nerovik::lines
