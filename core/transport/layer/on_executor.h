#pragma once
// The layers' name for running a coroutine on a session's executor (common/net/conn).
#include "common/net/conn/on_executor.h"

namespace tarsel::transport::layer {

using common::net::conn::OnExecutor;

}  // namespace tarsel::transport::layer
