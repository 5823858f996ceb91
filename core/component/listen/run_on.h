#pragma once
// Closing a socket from the control part's thread: socket operations belong to the socket's
// strand, and a replaced listener must have released its port before its successor binds it,
// so the caller waits for the strand to run the step.
#include <chrono>
#include <functional>

#include <boost/asio/strand.hpp>

#include "common/net/conn/conn.h"

namespace tarsel::component::listen {

using Strand = boost::asio::strand<common::net::conn::Executor>;

// Runs `fn` on the strand and returns when it ran. Runs it at once on a thread of the
// strand's io_context (waiting there could block the thread that must run it) and when that
// io_context has stopped.
void RunOn(const Strand& strand, const std::function<void()>& fn);

// Runs `task` on the strand and returns when it has finished, or after `bound`: a server's
// close that hangs must not hold the control part. Where RunOn would run at once, the task is
// only started.
void FinishOn(const Strand& strand, common::net::conn::Task<void> task,
              std::chrono::milliseconds bound = std::chrono::seconds(5));

}  // namespace tarsel::component::listen
