#include "component/http2/transport.h"

#include <algorithm>

namespace tarsel::component::http2 {

std::shared_ptr<Session> Transport::Pick() {
  std::lock_guard lock(mutex_);
  std::erase_if(sessions_, [](const auto& s) { return s->Closed(); });
  for (const auto& s : sessions_) {
    if (s->CanTakeNewRequest() &&
        s->ActiveStreams() < static_cast<int>(options_.settings.max_concurrent_streams))
      return s;
  }
  return nullptr;
}

Task<Result<StreamPtr>> Transport::Open(ClientRequest request, ConnectionObtained obtained) {
  std::shared_ptr<Session> session = Pick();
  if (!session) {
    auto conn = co_await options_.dial();
    if (!conn.ok()) co_return conn.error();
    auto made = Session::Client(*conn, options_.settings);
    if (!made.ok()) {
      (*conn)->Close();
      co_return made.error();
    }
    session = *made;
    std::lock_guard lock(mutex_);
    sessions_.push_back(session);
  }
  if (obtained) obtained(session->LocalAddr(), session->RemoteAddr());
  auto stream = co_await session->Open(request);
  co_return stream;
}

void Transport::CloseIdleConnections() {
  std::lock_guard lock(mutex_);
  for (const auto& s : sessions_) {
    if (s->ActiveStreams() == 0) s->Close();
  }
}

void Transport::CloseAll() {
  std::lock_guard lock(mutex_);
  for (const auto& s : sessions_)
    s->Close();
  sessions_.clear();
}

size_t Transport::Connections() {
  std::lock_guard lock(mutex_);
  std::erase_if(sessions_, [](const auto& s) { return s->Closed(); });
  return sessions_.size();
}

}  // namespace tarsel::component::http2
