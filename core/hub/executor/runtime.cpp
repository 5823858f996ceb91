#include "hub/executor/runtime.h"

#include <algorithm>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace tarsel::hub::executor {

namespace asio = boost::asio;

asio::any_io_executor EngineExecutor() {
  // Never destroyed: connections still running when the process ends are abandoned.
  static asio::io_context* const ioc = [] {
    auto* context = new asio::io_context();
    auto* guard =
        new asio::executor_work_guard<asio::io_context::executor_type>(context->get_executor());
    (void)guard;
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    for (unsigned i = 0; i < threads; ++i) {
      std::thread([context] { context->run(); }).detach();
    }
    return context;
  }();
  return ioc->get_executor();
}

}  // namespace tarsel::hub::executor
