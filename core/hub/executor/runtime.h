#pragma once
// The engine's runtime: one io_context run by a small pool of threads, shared by the listeners'
// accept loops, the DNS server, delay tests and provider loads; and as many single-threaded
// io_contexts, on which accepted connections and their relays run, each connection on the one
// with the fewest (see common/net/conn/connection_places.h). The control side (bridge requests,
// the apply step) runs on threads of its own and hands coroutines to it.
#include <exception>
#include <future>
#include <memory>
#include <type_traits>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/net/conn/conn.h"

namespace tarsel::hub::executor {

// The engine's executor; its threads start with the first call and run until the process ends.
boost::asio::any_io_executor EngineExecutor();

namespace runtime_detail {
template <class T>
common::net::conn::Task<void> Deliver(common::net::conn::Task<T> task,
                                      std::shared_ptr<std::promise<T>> done) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      done->set_value();
    } else {
      T value = co_await std::move(task);
      done->set_value(std::move(value));
    }
  } catch (...) {
    done->set_exception(std::current_exception());
  }
}
}  // namespace runtime_detail

// Starts `task` on the engine; the future holds its result (or its exception).
template <class T>
std::future<T> StartOnEngine(common::net::conn::Task<T> task) {
  // A promise of our own rather than use_future, which needs T to be default-constructible.
  auto done = std::make_shared<std::promise<T>>();
  std::future<T> result = done->get_future();
  boost::asio::co_spawn(EngineExecutor(), runtime_detail::Deliver(std::move(task), done),
                        boost::asio::detached);
  return result;
}

// Runs `task` on the engine and waits for its result. Never call it from an engine thread: the
// caller blocks until the engine has run the task.
template <class T>
T RunSync(common::net::conn::Task<T> task) {
  return StartOnEngine(std::move(task)).get();
}

}  // namespace tarsel::hub::executor
