#pragma once
// The cancellation context lives in common (common/cancel/context.h), below every layer that
// ends operations with it; the code above common still names it context::cancel.
#include "common/cancel/context.h"

namespace tarsel::context {
namespace cancel = ::tarsel::common::cancel;
}  // namespace tarsel::context
