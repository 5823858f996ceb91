#pragma once
// The cancellation context handed to every operation that may wait (context/cancel).
#include <memory>

namespace tarsel::context {
namespace cancel {
class Context;
}
using Context = cancel::Context;
using ContextPtr = std::shared_ptr<Context>;
}  // namespace tarsel::context
