#pragma once
// Holding: keeps an object alive for as long as a task of one of its member functions runs.
#include <memory>

#include "common/net/conn/conn.h"

namespace tarsel::transport::hysteria2 {

namespace nc = common::net::conn;

// Runs `task` with `owner` held by this frame: a task made from a member function holds only
// `this` until it first runs, and the owner may be dropped before that.
template <class T>
nc::Task<void> Holding(std::shared_ptr<T> owner, nc::Task<void> task) {
  co_await std::move(task);
  owner.reset();
}

}  // namespace tarsel::transport::hysteria2
