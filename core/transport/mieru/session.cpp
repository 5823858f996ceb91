#include "transport/mieru/session.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstring>

#include "log/log.h"

namespace tarsel::transport::mieru {

namespace asio = boost::asio;

Task<conn::IoResult> Session::Read(std::span<uint8_t> p) {
  auto self = shared_from_this();
  conn::IoResult r = co_await ReadHere(p);
  co_return r;
}

Task<conn::IoResult> Session::Write(std::span<const uint8_t> p) {
  auto self = shared_from_this();
  conn::IoResult w = co_await WriteHere(p);
  co_return w;
}

Error Session::Close() {
  asio::post(session_->get_executor(), [self = shared_from_this()] { self->CloseHere(); });
  return {};
}

Error Session::SetReadDeadline(conn::Deadline t) {
  std::lock_guard lock(mu_);
  read_deadline_ = t;
  if (std::exchange(reader_waiting_, false)) reader_wake_.Wake();
  return {};
}

Error Session::SetWriteDeadline(conn::Deadline t) {
  std::lock_guard lock(mu_);
  write_deadline_ = t;
  if (std::exchange(writer_waiting_, false)) writer_wake_.Wake();
  return {};
}

Task<conn::IoResult> Session::ReadHere(std::span<uint8_t> p) {
  for (;;) {
    conn::Deadline until;
    std::optional<Metadata> ack;
    std::optional<conn::IoResult> out;
    {
      std::lock_guard lock(mu_);
      if (!queue_.empty()) {
        const std::vector<uint8_t>& head = queue_.front();
        const size_t n = std::min(p.size(), head.size() - head_read_);
        std::memcpy(p.data(), head.data() + head_read_, n);
        head_read_ += n;
        if (head_read_ == head.size()) {
          queue_.pop_front();
          head_read_ = 0;
          ack = DueAcknowledgement();
        }
        out = conn::IoResult{n, {}};
      } else if (closed_ || underlay_ended_) {
        out = conn::IoResult{0, conn::kClosed};
      } else if (peer_closed_) {
        out = conn::IoResult{0, conn::kEOF};
      } else if (p.empty()) {
        out = conn::IoResult{};
      } else if (Passed(read_deadline_)) {
        out = conn::IoResult{0, conn::kTimeout};
      } else {
        reader_waiting_ = true;
        until = read_deadline_;
      }
    }
    if (ack) session_->SpawnSend(*ack);
    if (out) co_return *out;
    co_await reader_wake_.Wait(until);
  }
}

Task<conn::IoResult> Session::WriteHere(std::span<const uint8_t> p) {
  size_t done = 0;
  while (done < p.size()) {
    conn::Deadline until;
    Error err;
    bool wait = false;
    bool drain = false;
    {
      std::lock_guard lock(mu_);
      if (closed_ || peer_closed_ || underlay_ended_) {
        err = conn::kClosed;
      } else if (outgoing_bytes_ < kSendQueueBytes) {
        const size_t n = std::min(p.size() - done, kSendQueueBytes - outgoing_bytes_);
        const auto from = p.subspan(done, n);
        outgoing_.emplace_back(from.begin(), from.end());
        outgoing_bytes_ += n;
        done += n;
        drain = ClaimDrainLocked();
      } else if (Passed(write_deadline_)) {
        err = conn::kTimeout;
      } else {
        writer_waiting_ = true;
        until = write_deadline_;
        wait = true;
      }
    }
    if (drain) SpawnDrain();
    if (err) co_return conn::IoResult{done, err};
    if (wait) co_await writer_wake_.Wait(until);
  }
  co_return conn::IoResult{done, {}};
}

bool Session::ClaimDrainLocked() {
  if (draining_) return false;
  // A close waiting for the acknowledgements goes from the drain too.
  const bool close = close_after_drain_ && outgoing_.empty() && SettledLocked();
  if (!close && (outgoing_.empty() || SendRoomLocked() <= 0)) return false;
  draining_ = true;
  return true;
}

int32_t Session::SendRoomLocked() const {
  int32_t window = peer_window_;
  if (session_->Datagrams()) {
    window = std::min(window, kDatagramsInFlight);
    if (retransmit_.Empty()) window = std::max(window, 1);
  }
  return window - static_cast<int32_t>(send_next_ - peer_unack_);
}

bool Session::SettledLocked() const {
  return retransmit_.Empty();
}

void Session::SpawnDrain() {
  asio::co_spawn(
      session_->get_executor(), [self = shared_from_this()] { return self->Drain(); },
      asio::detached);
}

Task<void> Session::Drain() {
  const size_t max = session_->MaxPayload();
  std::vector<OutgoingSegment> batch;
  batch.reserve(kDrainBatch);
  for (;;) {
    batch.clear();
    size_t taken = 0;
    bool close = false;
    {
      std::lock_guard lock(mu_);
      const bool gone = peer_closed_ || underlay_ended_ || abandoned_;
      // Only the drain takes from the front, so the queued bytes stay put while the lock is off.
      size_t entry = 0;
      size_t offset = outgoing_head_;
      while (!gone && entry < outgoing_.size() && batch.size() < kDrainBatch &&
             SendRoomLocked() > 0) {
        const std::vector<uint8_t>& write = outgoing_[entry];
        const size_t left = write.size() - offset;
        const size_t n = std::min(max, left);
        Metadata m;
        m.type = DataType(session_->role());
        m.sequence = send_next_++;
        m.fragment_number = static_cast<uint8_t>(std::min<size_t>((left - n + max - 1) / max, 255));
        Stamp(m);
        batch.push_back({m, std::span(write).subspan(offset, n)});
        if (session_->Datagrams()) {
          const auto sent = batch.back().payload;
          retransmit_.Sent(m, {sent.begin(), sent.end()}, RetransmitClock::now());
        }
        taken += n;
        offset += n;
        if (offset == write.size()) {
          ++entry;
          offset = 0;
        }
      }
      if (batch.empty()) {
        draining_ = false;
        close = !gone && outgoing_.empty() && SettledLocked() &&
                std::exchange(close_after_drain_, false);
        if (!close) co_return;
      }
      if (!batch.empty() && session_->Datagrams()) ArmRetransmit();
    }
    if (close) {
      if (close_deadline_) close_deadline_->cancel();
      SendCloseRequest();
      session_->Remove(id_);
      co_return;
    }
    Error err = co_await session_->Send(batch);
    std::lock_guard lock(mu_);
    outgoing_bytes_ -= taken;
    while (taken > 0) {
      const size_t rest = outgoing_.front().size() - outgoing_head_;
      if (taken < rest) {
        outgoing_head_ += taken;
        break;
      }
      taken -= rest;
      outgoing_.pop_front();
      outgoing_head_ = 0;
    }
    if (std::exchange(writer_waiting_, false)) writer_wake_.Wake();
    // A failed write ends the underlay, and with it every session.
    if (err) {
      draining_ = false;
      co_return;
    }
  }
}

void Session::OnOpened() {
  opened_ = true;
  opened_wake_.Wake();
}

bool Session::OnData(const Metadata& m, std::vector<uint8_t> payload,
                     std::optional<Metadata>& ack) {
  std::unique_lock lock(mu_);
  std::optional<RetransmitQueue::Entry> resend;
  if (OnPeerWindowLocked(m, resend)) {
    lock.unlock();
    SpawnDrain();
    lock.lock();
  }
  const bool datagrams = session_->Datagrams();
  const size_t room = closed_ ? kReceiveWindow : FreeWindow();
  std::vector<std::vector<uint8_t>> ready;
  const auto outcome = order_.Take(m.sequence, std::move(payload), room, ready);
  // A TCP underlay is ordered: a gap, a repeat or a segment beyond the room is a broken peer.
  if (!datagrams && outcome != ReceiveOrder::Outcome::kInOrder) return false;
  bool woke = false;
  for (auto& p : ready) {
    if (p.empty() || closed_) continue;
    queue_.push_back(std::move(p));
    woke = true;
  }
  if (woke && std::exchange(reader_waiting_, false)) reader_wake_.Wake();
  // Acknowledged even once closed here: the peer then stops sending it again while the close
  // waits for this side's own bytes to be acknowledged.
  if (datagrams) {
    Metadata a;
    a.type = AckType(session_->role());
    Stamp(a);
    ack = a;
  }
  return true;
}

void Session::OnPeerWindow(const Metadata& m) {
  bool drain = false;
  std::optional<RetransmitQueue::Entry> resend;
  {
    std::lock_guard lock(mu_);
    drain = OnPeerWindowLocked(m, resend);
  }
  if (resend) SpawnResend(std::move(*resend));
  if (drain) SpawnDrain();
}

bool Session::OnPeerWindowLocked(const Metadata& m, std::optional<RetransmitQueue::Entry>& resend) {
  if (static_cast<int32_t>(m.unack_sequence - peer_unack_) < 0) return false;
  peer_unack_ = m.unack_sequence;
  peer_window_ = m.window;
  if (session_->Datagrams() && !peer_closed_ && !underlay_ended_ && !abandoned_) {
    if (RetransmitQueue::Entry* e =
            retransmit_.Acknowledge(m.unack_sequence, RetransmitClock::now(), IsAckType(m.type))) {
      resend = *e;
      Stamp(resend->metadata);
    }
    ArmRetransmit();
  }
  return ClaimDrainLocked();
}

void Session::SpawnResend(RetransmitQueue::Entry e) {
  std::vector<Metadata> metadata{e.metadata};
  std::vector<std::vector<uint8_t>> payloads;
  payloads.push_back(std::move(e.payload));
  asio::co_spawn(
      session_->get_executor(),
      [self = shared_from_this(), m = std::move(metadata), p = std::move(payloads)]() mutable {
        return self->Resend(std::move(m), std::move(p));
      },
      asio::detached);
}

void Session::OnPeerClosed() {
  {
    std::lock_guard lock(mu_);
    peer_closed_ = true;
    StopRetransmitLocked();
    WakeLocked();
  }
  opened_wake_.Wake();
}

void Session::OnUnderlayEnded() {
  {
    std::lock_guard lock(mu_);
    underlay_ended_ = true;
    StopRetransmitLocked();
    WakeLocked();
  }
  opened_wake_.Wake();
}

uint16_t Session::FreeWindow() const {
  return static_cast<uint16_t>(kReceiveWindow - std::min<size_t>(queue_.size(), kReceiveWindow));
}

void Session::Stamp(Metadata& m) {
  m.session_id = id_;
  m.unack_sequence = order_.Next();
  m.window = FreeWindow();
  announced_unack_ = m.unack_sequence;
  announced_window_ = m.window;
}

std::optional<Metadata> Session::DueAcknowledgement() {
  if (closed_ || peer_closed_ || underlay_ended_) return std::nullopt;
  const int32_t left = static_cast<int32_t>(announced_unack_ + announced_window_ - order_.Next());
  const int32_t allowance = std::max(left, 0);
  const int32_t free = FreeWindow();
  if (free >= allowance + kReceiveWindow / 4 || (allowance == 0 && free > 0)) {
    Metadata m;
    m.type = AckType(session_->role());
    Stamp(m);
    return m;
  }
  return std::nullopt;
}

void Session::SendCloseRequest() {
  Metadata m;
  m.type = ProtocolType::kCloseSessionRequest;
  m.session_id = id_;
  if (session_->Datagrams()) {
    session_->SpawnSendUntilAnswered(m, {});
  } else {
    session_->SpawnSend(m);
  }
}

void Session::CloseHere() {
  bool send_close = false;
  bool wait_for_drain = false;
  bool drain = false;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    queue_.clear();
    send_close = !peer_closed_ && !underlay_ended_;
    // Written bytes still queued (or not yet acknowledged) go first; the drain then sends the
    // close.
    wait_for_drain = send_close && (draining_ || !outgoing_.empty() || !SettledLocked());
    if (wait_for_drain) {
      close_after_drain_ = true;
      drain = ClaimDrainLocked();
    }
    WakeLocked();
  }
  opened_wake_.Wake();
  if (drain) SpawnDrain();
  if (wait_for_drain) {
    ArmCloseDeadline();
    return;
  }
  if (send_close) SendCloseRequest();
  session_->Remove(id_);
}

void Session::ArmCloseDeadline() {
  close_deadline_ =
      std::make_shared<asio::steady_timer>(session_->get_executor(), kCloseDrainTimeout);
  close_deadline_->async_wait([self = shared_from_this()](boost::system::error_code) {
    {
      std::lock_guard lock(self->mu_);
      if (!std::exchange(self->close_after_drain_, false)) return;
      // The peer did not take the queued bytes in time: they are dropped and the close goes.
      self->abandoned_ = true;
      self->StopRetransmitLocked();
    }
    self->SendCloseRequest();
    self->session_->Remove(self->id_);
  });
}

void Session::ArmRetransmit() {
  const auto deadline = retransmit_.Deadline();
  if (!deadline) {
    if (retransmit_timer_) retransmit_timer_->cancel();
    return;
  }
  if (!retransmit_timer_)
    retransmit_timer_ = std::make_shared<asio::steady_timer>(session_->get_executor());
  retransmit_timer_->expires_at(*deadline);
  retransmit_timer_->async_wait(
      [weak = std::weak_ptr<Session>(shared_from_this())](boost::system::error_code ec) {
        if (ec) return;
        if (auto self = weak.lock()) self->OnRetransmitTimer();
      });
}

void Session::OnRetransmitTimer() {
  // Copies: an acknowledgement during the send may drop the queue's entries.
  std::vector<Metadata> metadata;
  std::vector<std::vector<uint8_t>> payloads;
  bool gone = false;
  {
    std::lock_guard lock(mu_);
    if (peer_closed_ || underlay_ended_ || abandoned_) return;
    const auto now = RetransmitClock::now();
    if (retransmit_.Deadline().value_or(now + std::chrono::hours(1)) > now) {
      ArmRetransmit();
      return;
    }
    auto expiry = retransmit_.Expire(now);
    gone = expiry.peer_gone;
    for (RetransmitQueue::Entry* e : expiry.resend) {
      Stamp(e->metadata);
      metadata.push_back(e->metadata);
      payloads.push_back(e->payload);
    }
    if (!gone) ArmRetransmit();
  }
  if (gone) {
    log::Debugln("[mieru] %s: no answer to session %d's retransmissions: the peer is gone",
                 remote_.String(), static_cast<int>(id_));
    session_->Close();
    return;
  }
  if (metadata.empty()) return;
  asio::co_spawn(
      session_->get_executor(),
      [self = shared_from_this(), m = std::move(metadata), p = std::move(payloads)]() mutable {
        return self->Resend(std::move(m), std::move(p));
      },
      asio::detached);
}

Task<void> Session::Resend(std::vector<Metadata> metadata,
                           std::vector<std::vector<uint8_t>> payloads) {
  std::vector<OutgoingSegment> again;
  for (size_t i = 0; i < metadata.size(); ++i)
    again.push_back({metadata[i], payloads[i]});
  co_await session_->Send(again);
}

void Session::StopRetransmitLocked() {
  retransmit_.Clear();
  if (retransmit_timer_) retransmit_timer_->cancel();
}

void Session::WakeLocked() {
  reader_waiting_ = writer_waiting_ = false;
  reader_wake_.Wake();
  writer_wake_.Wake();
}

}  // namespace tarsel::transport::mieru
