#pragma once
// The one running tunnel of an adapter that brings its tunnel up on a first dial (OpenVPN,
// MASQUE). Dials that find it running take it without a lock; concurrent first dials share one
// bring-up; a stopped tunnel is replaced by the next dial; a Close that races a bring-up never
// leaves a tunnel running.
#include <atomic>
#include <memory>

#include "common/singleflight/singleflight.h"
#include "constant/adapters.h"
#include "context/cancel/context.h"

namespace tarsel::adapter::outbound {

// `Tunnel` has Start(on_stop), Stopped() and Close().
template <class Tunnel>
class TunnelSlot {
 public:
  using Ptr = std::shared_ptr<Tunnel>;
  using BringUp = typename common::singleflight::Group<Ptr>::Function;

  // The running tunnel, else the one `bring_up` makes; bring-ups never overlap. `closed` is the
  // adapter's own context, which its Close ends.
  constant::Task<Result<Ptr>> Get(context::ContextPtr closed, BringUp bring_up) {
    if (Ptr t = Running()) co_return t;
    if (Error err = closed->Err()) co_return err;
    auto r = co_await bring_up_.Do("run", std::move(bring_up));
    if (r.Err) co_return r.Err;
    co_return r.Val;
  }

  Ptr Running() const {
    Ptr t = tunnel_.load();
    return t && !t->Stopped() ? t : nullptr;
  }

  // Makes a tunnel just brought up the running one; when the adapter closed meanwhile it is
  // closed instead and the close's error returned.
  Error Install(const Ptr& t, const context::ContextPtr& closed) {
    if (Error err = closed->Err()) {
      t->Close();
      return err;
    }
    tunnel_.store(t);
    // A Close between the check above and the store has already emptied the slot: the tunnel
    // it could not see must not outlive the adapter.
    if (Error err = closed->Err()) {
      if (Ptr late = tunnel_.exchange(nullptr)) late->Close();
      return err;
    }
    return {};
  }

  // Starts an installed tunnel; its stop empties the slot unless a newer tunnel holds it.
  void Start(const Ptr& t) {
    std::weak_ptr<Tunnel> weak = t;
    t->Start([this, weak] {
      Ptr mine = weak.lock();
      Ptr current = tunnel_.load();
      if (mine && current == mine) tunnel_.compare_exchange_strong(current, nullptr);
    });
  }

  void Close() {
    if (Ptr t = tunnel_.exchange(nullptr)) t->Close();
  }

 private:
  std::atomic<Ptr> tunnel_;
  common::singleflight::Group<Ptr> bring_up_;
};

}  // namespace tarsel::adapter::outbound
