#pragma once
// The cancellation context handed to every operation that may wait (common/cancel).
#include <memory>

namespace tarsel::common::cancel {
class Context;
}  // namespace tarsel::common::cancel

namespace tarsel::context {
namespace cancel = ::tarsel::common::cancel;
using Context = cancel::Context;
using ContextPtr = std::shared_ptr<Context>;
}  // namespace tarsel::context
