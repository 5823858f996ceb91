#include "common/net/conn/connection_places.h"

#include <mutex>

#include <boost/asio/strand.hpp>

namespace tarsel::common::net::conn {
namespace {

using Source = std::function<ConnectionPlace()>;

std::mutex g_mutex;
// Shared so that a caller keeps the source alive while it runs, even across a replacement.
std::shared_ptr<const Source> g_next;

std::shared_ptr<const Source> Installed() {
  std::lock_guard lock(g_mutex);
  return g_next;
}

}  // namespace

void SetConnectionPlaces(Source next) {
  std::lock_guard lock(g_mutex);
  g_next = next ? std::make_shared<const Source>(std::move(next)) : nullptr;
}

Executor ConnectionExecutor(const ConnectionPlace& place) {
  if (place.single_threaded) return place.executor;
  return boost::asio::make_strand(place.executor);
}

ConnectionPlace PlaceConnection(const Executor& fallback) {
  auto next = Installed();
  return next ? (*next)() : ConnectionPlace{fallback, nullptr};
}

}  // namespace tarsel::common::net::conn
