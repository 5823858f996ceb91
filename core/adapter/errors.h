#pragma once
// Errors of adapters that groups look at.
#include "common/errors/errors.h"

namespace tarsel::adapter {

// An adapter does not offer the operation; groups do not count it as a failed dial.
extern const Error ErrNotSupport;

}  // namespace tarsel::adapter
