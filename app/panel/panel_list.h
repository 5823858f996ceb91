#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/runtime/single_flight.h"

namespace nerovik::panel {

// One list the screens read from the panel: fetched when first read, and fetched again at
// once when invalidated after that (the screen showing it wants the new one). Reads and
// invalidations that arrive while a fetch runs share it. A screen that draws the list without
// awaiting a read learns of each change (a fetch starting or ending, an invalidation) through
// onChanged.
template <class T>
class PanelList {
 public:
  using Fetch = std::function<QCoro::Task<T>()>;

  explicit PanelList(Fetch fetch) : fetch_(std::move(fetch)) {}
  PanelList(const PanelList&) = delete;
  PanelList& operator=(const PanelList&) = delete;

  void onChanged(std::function<void()> listener) { changed_ = std::move(listener); }

  // The held list, else a fetch; a failure passes on and is kept as the error.
  QCoro::Task<T> read() {
    wanted_ = true;
    if (value_) co_return T(*value_);  // a copy: co_return would move the held list out
    auto fetching = flight_.run([this] { return fetchAndKeep(); });
    notify();  // loading
    try {
      T fetched = co_await std::move(fetching);
      notify();
      co_return fetched;
    } catch (const std::exception&) {
      notify();
      throw;
    }
  }

  // Forgets the held list; fetches again when it was read before.
  void invalidate() {
    value_.reset();
    notify();
    if (wanted_) refetch();
  }

  const std::optional<T>& value() const { return value_; }
  const std::optional<QString>& error() const { return error_; }
  bool loading() const { return flight_.pending(); }

 private:
  void notify() {
    if (changed_) changed_();
  }

  QCoro::Task<T> fetchAndKeep() {
    try {
      auto fetching = fetch_();
      T fetched = co_await std::move(fetching);
      value_ = fetched;
      error_.reset();
      co_return fetched;
    } catch (const std::exception& failure) {
      error_ = QString::fromUtf8(failure.what());
      throw;
    }
  }

  QCoro::Task<> refetch() {
    try {
      auto reading = read();
      co_await std::move(reading);
    } catch (const std::exception&) {
      // Kept as the error the screen shows.
    }
  }

  Fetch fetch_;
  std::function<void()> changed_;
  std::optional<T> value_;
  std::optional<QString> error_;
  runtime::SingleFlight<T> flight_;
  bool wanted_ = false;
};

}  // namespace nerovik::panel
