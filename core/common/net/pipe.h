#pragma once
// The in-memory connection pair, offered here beside the other stream helpers.
#include "common/net/deadline/pipe.h"

namespace tarsel::common::net {
using deadline::Pipe;
}  // namespace tarsel::common::net
