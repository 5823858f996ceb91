#pragma once
// Waiting for contexts to end: a coroutine that has several reasons to stop waiting (its
// caller gave up, the thing it waits for closed, the event came) holds one context per reason
// and waits for the first of them.
#include <vector>

#include "common/cancel/context.h"

namespace tarsel::common::cancel {

// Returns once any of `contexts` has ended, at once when one already has. The wake-up is
// posted to the caller's executor, which must be a strand (as every connection's is).
common::net::conn::Task<void> WaitAnyEnded(std::vector<ContextPtr> contexts);

}  // namespace tarsel::common::cancel
