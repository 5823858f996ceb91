#pragma once
// The cancellation context handed to every operation that may wait (package context).
#include <memory>

namespace tarsel::context {
class Context;
using ContextPtr = std::shared_ptr<Context>;
}  // namespace tarsel::context
