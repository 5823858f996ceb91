#include "common/cancel/context.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace tarsel::common::cancel {

const Error kCanceled = Error::New("context canceled");
const Error kDeadlineExceeded = Error::New("context deadline exceeded");

Context::Context(bool can_end, common::net::conn::Deadline deadline)
    : can_end_(can_end), deadline_(deadline) {}

ContextPtr Context::Background() {
  static const ContextPtr background =
      std::make_shared<Context>(false, common::net::conn::kNoDeadline);
  return background;
}

Error Context::Err() const {
  std::lock_guard lock(mu_);
  return err_;
}

void Context::End(const Error& why) {
  std::vector<std::pair<uint64_t, std::function<void()>>> run;
  {
    std::lock_guard lock(mu_);
    if (err_) return;
    err_ = why;
    run.swap(after_);
  }
  if (timer_) {
    // The timer belongs to its executor: stop it there.
    auto timer = std::static_pointer_cast<boost::asio::steady_timer>(timer_);
    boost::asio::post(timer->get_executor(), [timer] { timer->cancel(); });
  }
  for (auto& [id, f] : run)
    f();
}

std::function<bool()> Context::AfterFunc(std::function<void()> f) {
  uint64_t id = 0;
  {
    std::lock_guard lock(mu_);
    if (!err_) {
      id = ++next_id_;
      after_.emplace_back(id, std::move(f));
    }
  }
  if (id == 0) {
    f();
    return [] { return false; };
  }
  return [weak = weak_from_this(), id]() -> bool {
    auto self = weak.lock();
    if (!self) return false;
    std::lock_guard lock(self->mu_);
    for (auto it = self->after_.begin(); it != self->after_.end(); ++it) {
      if (it->first == id) {
        self->after_.erase(it);
        return true;
      }
    }
    return false;
  };
}

std::pair<ContextPtr, CancelFunc> Context::WithCancel(const ContextPtr& parent) {
  auto child = std::make_shared<Context>(true, parent->Deadline());
  if (parent->CanEnd()) {
    parent->AfterFunc([weak = std::weak_ptr<Context>(child), parent_ptr = parent.get()] {
      if (auto c = weak.lock()) c->End(parent_ptr->Err());
    });
  }
  return {child, [weak = std::weak_ptr<Context>(child)] {
            if (auto c = weak.lock()) c->End(kCanceled);
          }};
}

std::pair<ContextPtr, CancelFunc> Context::WithDeadline(const ContextPtr& parent,
                                                        common::net::conn::Executor ex,
                                                        common::net::conn::Deadline deadline) {
  auto [child, cancel] = WithCancel(parent);
  if (parent->Deadline() == common::net::conn::kNoDeadline || deadline < parent->Deadline()) {
    child->deadline_ = deadline;
  }
  auto timer = std::make_shared<boost::asio::steady_timer>(ex, deadline);
  child->timer_ = timer;
  timer->async_wait([weak = std::weak_ptr<Context>(child)](const boost::system::error_code& ec) {
    if (ec) return;
    if (auto c = weak.lock()) c->End(kDeadlineExceeded);
  });
  if (deadline <= common::net::conn::Clock::now()) child->End(kDeadlineExceeded);
  return {child, cancel};
}

}  // namespace tarsel::common::cancel
