#pragma once
// The named-pipe endpoint as a listener of engine connections. The pipe's connections block
// (platform layer), so each is carried over a local socket pair by two pumping threads; the
// engine side reads and writes the pair's other end like any stream.
#include <memory>

#include "common/net/conn/listener.h"
#include "platform/namedpipe/named_pipe.h"

namespace tarsel::hub::route {

common::net::conn::ListenerPtr NewPipeListener(
    std::shared_ptr<platform::namedpipe::PipeListener> pipe, common::net::conn::Executor ex);

}  // namespace tarsel::hub::route
