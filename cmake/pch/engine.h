// Headers that nearly every engine source includes and that dominate its parse time. Compiled
// once per build into a precompiled header (see cmake/Nerovik.cmake); never included directly.
// Kept to what almost every source needs: whatever is in here, every source pays the deferred
// template work of (nlohmann-json, Asio's channels and operators cost more that way than their
// parse saves), so the rest is included by the sources that use it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
