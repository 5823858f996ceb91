#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/storage/json_list_cache.h"

namespace nerovik::panel {

// A list page's data: the panel's list for the signed-in user, or while it loads or after it
// failed, the list saved for that user in an earlier run. A fetched list is saved under the key
// of the user it was fetched for, taken when the fetch started: a list that arrives after
// another account signed in never lands under the new account's key, nor the new account's
// under the old one's.
template <class Record>
class CachedPanelList {
 public:
  using List = std::vector<Record>;
  using Fetch = std::function<QCoro::Task<List>()>;
  // The signed-in user's key; none when signed out.
  using UserKey = std::function<std::optional<std::string>()>;

  CachedPanelList(Fetch fetch, UserKey userKey, storage::JsonListCache<Record>& cache)
      : fetch_(std::move(fetch)), userKey_(std::move(userKey)), cache_(cache) {}
  CachedPanelList(const CachedPanelList&) = delete;
  CachedPanelList& operator=(const CachedPanelList&) = delete;

  void onChanged(std::function<void()> listener) { changed_ = std::move(listener); }

  // Fetches the list again; nothing when signed out. Only the newest fetch is applied.
  QCoro::Task<> refresh() {
    const std::optional<std::string> key = userKey_();
    if (!key) co_return;
    const std::uint64_t serial = ++serial_;
    std::weak_ptr<bool> alive = alive_;
    loading_ = true;
    notify();
    std::optional<List> fetched;
    std::optional<QString> failure;
    try {
      auto fetching = fetch_();
      fetched = co_await std::move(fetching);
    } catch (const std::exception& error) {
      failure = QString::fromUtf8(error.what());
    }
    if (alive.expired() || serial != serial_) co_return;
    loading_ = false;
    if (fetched) {
      cache_.save(*key, *fetched);
      fresh_ = std::move(fetched);
      freshFor_ = key;
      error_.reset();
    } else {
      error_ = failure;
      errorFor_ = key;
    }
    notify();
  }

  // What the page shows for the signed-in user; none while nothing is known.
  std::optional<List> shown() {
    const std::optional<std::string> key = userKey_();
    if (!key) return std::nullopt;
    if (fresh_ && freshFor_ == key) return fresh_;
    return cache_.load(key);
  }
  // The last fetch for this user failed and a saved list stands in ("Showing saved data.").
  bool showingSaved() {
    const std::optional<std::string> key = userKey_();
    return key && error() && !(fresh_ && freshFor_ == key) && cache_.load(key).has_value();
  }
  // The failure of the last fetch for the signed-in user.
  std::optional<QString> error() const { return errorFor_ == userKey_() ? error_ : std::nullopt; }
  bool loading() const { return loading_; }

 private:
  void notify() {
    if (changed_) changed_();
  }

  Fetch fetch_;
  UserKey userKey_;
  storage::JsonListCache<Record>& cache_;
  std::function<void()> changed_;
  std::optional<List> fresh_;
  std::optional<std::string> freshFor_;
  std::optional<QString> error_;
  std::optional<std::string> errorFor_;
  bool loading_ = false;
  std::uint64_t serial_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nerovik::panel
