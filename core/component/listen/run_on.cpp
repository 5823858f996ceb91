#include "component/listen/run_on.h"

#include <future>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>

namespace tarsel::component::listen {

namespace asio = boost::asio;

namespace {

// Waiting is only safe from a thread outside the io_context: a thread of its own could be the
// one that has to run the step. An io_context that stopped would never run it.
bool MustRunHere(const Strand& strand) {
  if (strand.running_in_this_thread()) return true;
  // The strand hands out a copy of its executor: keep it alive while `io` points into it.
  const common::net::conn::Executor inner = strand.get_inner_executor();
  const auto* io = inner.target<asio::io_context::executor_type>();
  return io != nullptr && (io->context().stopped() || io->running_in_this_thread());
}

}  // namespace

void RunOn(const Strand& strand, const std::function<void()>& fn) {
  if (MustRunHere(strand)) {
    fn();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  asio::dispatch(strand, [&] {
    fn();
    done.set_value();
  });
  finished.wait();
}

void FinishOn(const Strand& strand, common::net::conn::Task<void> task,
              std::chrono::milliseconds bound) {
  if (MustRunHere(strand)) {
    asio::co_spawn(strand, std::move(task), asio::detached);
    return;
  }
  // Shared: after a wait that gave up, the task still ends later.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  asio::co_spawn(strand, std::move(task), [done](const std::exception_ptr&) { done->set_value(); });
  finished.wait_for(bound);
}

}  // namespace tarsel::component::listen
