#include "transport/kcptun/client.h"

#include <sodium.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "log/log.h"
#include "transport/kcptun/comp_stream.h"
#include "transport/kcptun/kcp_conn.h"

namespace tarsel::transport::kcptun {

Client::Client(Config config) : config_(std::move(config)) {
  config_.FillDefaults();
  crypt_ = NewPacketCrypt(config_.Crypt, config_.Key);
  // The slot count is 16 bits wide.
  slots_.resize(static_cast<size_t>(std::clamp(config_.Conn, 1, 65535)));
}

Client::~Client() {
  Close();
}

Task<Result<std::shared_ptr<mux::Session>>> Client::CreateConn(DialFunc dial) {
  Result<DialResult> dialed = co_await dial();
  if (!dialed) co_return dialed.error();
  SetSocketBuffers(*dialed->pc, config_.SockBuf);
  SetDscp(*dialed->pc, config_.DSCP);
  uint32_t conv = 0;
  randombytes_buf(&conv, sizeof conv);
  std::shared_ptr<KcpConn> kcp =
      KcpConn::Dial(std::move(dialed->pc), std::move(dialed->remote), conv, config_, crypt_);
  conn::ConnPtr carrier = kcp;
  if (!config_.NoComp) carrier = std::make_shared<CompStream>(std::move(carrier));
  co_return mux::Session::Start(mux::Session::Role::kClient, std::move(carrier),
                                config_.MuxConfig());
}

Task<Result<conn::ConnPtr>> Client::OpenStream(DialFunc dial) {
  size_t index = 0;
  std::shared_ptr<mux::Session> session;
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mu_);
    if (closed_) co_return Error::New("kcptun: client closed");
    index = rr_ % slots_.size();
    rr_++;
    Slot& slot = slots_[index];
    const bool expired = config_.AutoExpire > 0 && now > slot.expiry;
    if (slot.session && !slot.session->Closed() && !expired) session = slot.session;
  }
  if (!session) {
    Result<std::shared_ptr<mux::Session>> made = co_await CreateConn(dial);
    if (!made) co_return made.error();
    session = *made;
    const auto expiry = now + std::chrono::seconds(config_.AutoExpire);
    std::shared_ptr<mux::Session> replaced;
    {
      std::lock_guard lock(mu_);
      if (closed_) {
        session->Close();
        co_return Error::New("kcptun: client closed");
      }
      replaced = std::exchange(slots_[index].session, session);
      slots_[index].expiry = expiry;
      std::erase_if(retired_, [](const auto& w) { return w.expired(); });
      if (replaced) retired_.push_back(replaced);
    }
    if (config_.AutoExpire > 0) {
      const auto deadline = expiry + std::chrono::seconds(config_.ScavengeTTL);
      boost::asio::co_spawn(session->get_executor(), Scavenge(session, deadline, closed_flag_),
                            boost::asio::detached);
    }
  }
  Result<mux::StreamPtr> stream = co_await session->Open();
  if (!stream) co_return stream.error();
  co_return conn::ConnPtr(*stream);
}

Task<void> Client::Scavenge(std::shared_ptr<mux::Session> session,
                            std::chrono::steady_clock::time_point deadline,
                            std::shared_ptr<std::atomic<bool>> client_closed) {
  std::weak_ptr<mux::Session> weak = session;
  session.reset();
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    timer.expires_at(
        std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(5)));
    boost::system::error_code ec;
    co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    std::shared_ptr<mux::Session> s = weak.lock();
    if (!s || client_closed->load()) co_return;
    if (s->Closed()) {
      log::Debugln("scavenger: session normally closed: %s", s->Carrier()->RemoteAddr().String());
      co_return;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      s->Close();
      log::Infoln("scavenger: session closed due to ttl: %s", s->Carrier()->RemoteAddr().String());
      co_return;
    }
  }
}

Error Client::Close() {
  std::vector<std::shared_ptr<mux::Session>> sessions;
  {
    std::lock_guard lock(mu_);
    if (closed_) return {};
    closed_ = true;
    closed_flag_->store(true);
    for (Slot& s : slots_) {
      if (s.session) sessions.push_back(std::move(s.session));
    }
    for (auto& w : retired_) {
      if (auto s = w.lock()) sessions.push_back(std::move(s));
    }
  }
  for (auto& s : sessions)
    s->Close();
  return {};
}

}  // namespace tarsel::transport::kcptun
