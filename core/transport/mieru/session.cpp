#include "transport/mieru/session.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <cstring>

namespace tarsel::transport::mieru {

namespace asio = boost::asio;

Error Session::Close() {
  asio::post(session_->get_executor(), [self = shared_from_this()] { self->CloseHere(); });
  return {};
}

Error Session::SetWriteDeadline(conn::Deadline t) {
  asio::post(session_->get_executor(), [self = shared_from_this(), t] {
    self->write_deadline_ = t;
    self->writable_.Wake();
  });
  return {};
}

Task<conn::IoResult> Session::ReadHere(std::span<uint8_t> p) {
  for (;;) {
    if (!queue_.empty()) {
      const std::vector<uint8_t>& head = queue_.front();
      const size_t n = std::min(p.size(), head.size() - head_read_);
      std::memcpy(p.data(), head.data() + head_read_, n);
      head_read_ += n;
      if (head_read_ == head.size()) {
        queue_.pop_front();
        head_read_ = 0;
        MaybeAcknowledge();
      }
      co_return conn::IoResult{n, {}};
    }
    if (closed_ || underlay_ended_) co_return conn::IoResult{0, conn::kClosed};
    if (peer_closed_) co_return conn::IoResult{0, conn::kEOF};
    if (p.empty()) co_return conn::IoResult{};
    if (Passed(read_deadline_)) co_return conn::IoResult{0, conn::kTimeout};
    co_await readable_.Wait(read_deadline_);
  }
}

Task<conn::IoResult> Session::WriteHere(std::span<const uint8_t> p) {
  auto self = shared_from_this();
  const size_t max = session_->MaxPayload();
  size_t done = 0;
  while (done < p.size()) {
    // Wait for room in the peer's window.
    for (;;) {
      if (closed_ || peer_closed_ || underlay_ended_) co_return conn::IoResult{done, conn::kClosed};
      if (static_cast<int32_t>(send_next_ - peer_unack_) < peer_window_) break;
      if (Passed(write_deadline_)) co_return conn::IoResult{done, conn::kTimeout};
      co_await writable_.Wait(write_deadline_);
    }
    const size_t n = std::min(max, p.size() - done);
    Metadata m;
    m.type = DataType(session_->role());
    m.sequence = send_next_++;
    // Fragments of one write count down to 0 on the last one.
    m.fragment_number =
        static_cast<uint8_t>(std::min<size_t>((p.size() - done - n + max - 1) / max, 255));
    Stamp(m);
    Error err = co_await session_->Send(m, p.subspan(done, n));
    if (err) co_return conn::IoResult{done, err};
    done += n;
  }
  co_return conn::IoResult{done, {}};
}

void Session::OnOpened() {
  opened_ = true;
  opened_wake_.Wake();
}

bool Session::OnData(const Metadata& m, std::vector<uint8_t> payload) {
  OnPeerWindow(m);
  // The underlay is ordered: a gap or a repeat is a broken peer.
  if (m.sequence != receive_next_) return false;
  ++receive_next_;
  if (closed_) return true;
  if (queue_.size() >= kReceiveWindow) return false;
  if (!payload.empty()) {
    queue_.push_back(std::move(payload));
    readable_.Wake();
  }
  return true;
}

void Session::OnPeerWindow(const Metadata& m) {
  if (static_cast<int32_t>(m.unack_sequence - peer_unack_) >= 0) {
    peer_unack_ = m.unack_sequence;
    peer_window_ = m.window;
    writable_.Wake();
  }
}

void Session::OnPeerClosed() {
  peer_closed_ = true;
  Wake();
}

void Session::OnUnderlayEnded() {
  underlay_ended_ = true;
  Wake();
}

uint16_t Session::FreeWindow() const {
  return static_cast<uint16_t>(kReceiveWindow - std::min<size_t>(queue_.size(), kReceiveWindow));
}

void Session::Stamp(Metadata& m) {
  m.session_id = id_;
  m.unack_sequence = receive_next_;
  m.window = FreeWindow();
  announced_unack_ = m.unack_sequence;
  announced_window_ = m.window;
}

void Session::MaybeAcknowledge() {
  if (closed_ || peer_closed_ || underlay_ended_) return;
  const int32_t left = static_cast<int32_t>(announced_unack_ + announced_window_ - receive_next_);
  const int32_t allowance = std::max(left, 0);
  const int32_t free = FreeWindow();
  if (free >= allowance + kReceiveWindow / 4 || (allowance == 0 && free > 0)) {
    Metadata m;
    m.type = AckType(session_->role());
    Stamp(m);
    session_->SpawnSend(m);
  }
}

void Session::CloseHere() {
  if (closed_) return;
  closed_ = true;
  queue_.clear();
  if (!peer_closed_ && !underlay_ended_) {
    Metadata m;
    m.type = ProtocolType::kCloseSessionRequest;
    m.session_id = id_;
    session_->SpawnSend(m);
  }
  session_->Remove(id_);
  Wake();
}

void Session::Wake() {
  readable_.Wake();
  writable_.Wake();
  opened_wake_.Wake();
}

}  // namespace tarsel::transport::mieru
