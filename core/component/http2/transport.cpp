/*
 * Shares a set of HTTP/2 sessions among requests and dials another when none has room. Open and
 * Exchange both start with Pick, which returns a session with a place reserved or asks the caller
 * to run Dial, and then use that reservation. The mutex guards the session list and the count of
 * dials under way.
 */
#include "component/http2/transport.h"

#include <algorithm>

namespace tarsel::component::http2 {

const Error kNoFreeConnection = Error::New("http2: no connection can take the request now");

std::shared_ptr<Session> Transport::Pick(bool* dial) {
  std::lock_guard lock(mutex_);
  std::erase_if(sessions_, [](const auto& s) { return s->Closed(); });
  std::shared_ptr<Session> least;
  for (const auto& s : sessions_) {
    if (!s->CanTakeNewRequest()) continue;
    // The first session with a free place wins; least is needed only when this fails for every
    // candidate.
    if (s->Reserve(false)) return s;
    if (!least || s->ActiveStreams() < least->ActiveStreams()) least = s;
  }
  // nghttp2 holds a request past the peer's limit until one of the streams ends.
  if (least && dialing_ > 0) {
    // Queues only while a dial is under way. With full sessions at 100 and 80 active streams, the
    // request joins the one at 80; with no dial running, the caller is told to dial instead.
    least->Reserve(true);
    return least;
  }
  if (dial != nullptr) {
    *dial = true;
    // Counted under the same lock as the decision, so the next Pick already sees this dial. Dial
    // takes it back, which is why a caller that gets the flag must go on to call Dial.
    ++dialing_;
  }
  return nullptr;
}

Task<Result<std::shared_ptr<Session>>> Transport::Dial() {
  auto conn = co_await options_.dial();
  std::shared_ptr<Session> session;
  Error err;
  if (!conn.ok()) {
    err = conn.error();
  } else if (auto made = Session::Client(*conn, options_.settings); !made.ok()) {
    (*conn)->Close();
    err = made.error();
  } else {
    session = *made;
  }
  // Taken after the await, so the mutex is not held while the coroutine is suspended. The count
  // drops on failure too.
  std::lock_guard lock(mutex_);
  --dialing_;
  if (err) co_return err;
  sessions_.push_back(session);
  // Reserved under the lock that published the session, so no other Pick can take a place before
  // the request that dialled.
  session->Reserve(true);
  co_return session;
}

Task<Result<StreamPtr>> Transport::Open(ClientRequest request, ConnectionObtained obtained) {
  bool dial = false;
  std::shared_ptr<Session> session = Pick(&dial);
  if (!session) {
    auto dialed = co_await Dial();
    if (!dialed.ok()) co_return dialed.error();
    session = *dialed;
  }
  if (obtained) obtained(session->LocalAddr(), session->RemoteAddr());
  auto stream = co_await session->OpenReserved(request);
  co_return stream;
}

Task<Result<ClientResponse>> Transport::Exchange(std::shared_ptr<const ClientRequest> request,
                                                 size_t max_body,
                                                 common::net::conn::Deadline deadline,
                                                 bool may_dial) {
  bool dial = false;
  std::shared_ptr<Session> session = Pick(may_dial ? &dial : nullptr);
  if (!session) {
    // Pick sets the flag whenever it returns null and was given a pointer, so this is the case
    // without may_dial.
    if (!dial) co_return kNoFreeConnection;
    auto dialed = co_await Dial();
    if (!dialed.ok()) co_return dialed.error();
    session = *dialed;
  }
  auto exchanging = session->ExchangeReserved(std::move(request), max_body, deadline);
  co_return co_await std::move(exchanging);
}

void Transport::CloseIdleConnections() {
  std::lock_guard lock(mutex_);
  for (const auto& s : sessions_) {
    // A closed session stays in the list until Pick or Connections removes it.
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
