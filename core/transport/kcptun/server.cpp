/*
 * Turns the datagrams of one packet connection into sessions and their streams. Serve looks up the
 * sender's address: a known one goes straight to its KcpConn, a new one must first pass FirstConv,
 * which finds the conversation number the session is created with. Each session then runs its own
 * ServeSession coroutine, while Serve goes on feeding it datagrams. The session map is shared with
 * the callbacks that remove closed sessions.
 */
#include "transport/kcptun/server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "transport/kcptun/comp_stream.h"
#include "transport/kcptun/kcp_conn.h"
#include "transport/mux/session.h"

namespace tarsel::transport::kcptun {

namespace {

// Holds `kcp` by value, so the connection outlives its map entry while streams are accepted. The
// layers are KCP, then compression, then the multiplexer.
Task<void> ServeSession(std::shared_ptr<KcpConn> kcp, bool compress, mux::SessionConfig config,
                        std::function<void(conn::ConnPtr)> handler) {
  conn::ConnPtr carrier = kcp;
  if (compress) carrier = std::make_shared<CompStream>(std::move(carrier));
  std::shared_ptr<mux::Session> session =
      mux::Session::Start(mux::Session::Role::kServer, std::move(carrier), config);
  for (;;) {
    Result<mux::StreamPtr> stream = co_await session->Accept();
    if (!stream) break;
    handler(conn::ConnPtr(*stream));
  }
  session->Close();
}

}  // namespace

Server::Server(Config config) : config_(std::move(config)) {
  // Defaults come first, since they may fill in the cipher and key. NewPacketCrypt may rewrite
  // config_.Crypt, so Settings() shows the name that took effect.
  config_.FillDefaults();
  crypt_ = NewPacketCrypt(config_.Crypt, config_.Key);
}

std::optional<uint32_t> Server::FirstConv(std::span<const uint8_t> datagram) const {
  // Open decrypts in place, and Serve still has to pass the untouched datagram to Input.
  std::vector<uint8_t> copy(datagram.begin(), datagram.end());
  std::span<uint8_t> data = copy;
  if (crypt_) {
    std::optional<std::span<uint8_t>> opened = crypt_->Open(copy);
    if (!opened) return std::nullopt;
    data = *opened;
  }
  if (data.size() < kKcpOverhead) return std::nullopt;
  // Little-endian type after a 4-byte field. In a plain KCP packet these bytes are command and
  // fragment, so command 81 with fragment 0 reads as 0x0051.
  const uint16_t type = static_cast<uint16_t>(data[4] | data[5] << 8);
  size_t at = 0;
  // Parity has no KCP header to read, so it cannot start a session.
  if (type == kFecTypeParity) return std::nullopt;
  if (type == kFecTypeData) at = kFecDataOverhead;
  if (data.size() < at + kKcpOverhead) return std::nullopt;
  return uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
         uint32_t(data[at + 3]) << 24;
}

Task<Error> Server::Serve(conn::PacketConnPtr pc, std::function<void(conn::ConnPtr)> handler) {
  SetSocketBuffers(*pc, config_.SockBuf);
  SetDscp(*pc, config_.DSCP);
  auto sessions = std::make_shared<std::map<std::string, std::shared_ptr<KcpConn>>>();
  const auto ex = pc->get_executor();
  Error err;
  for (;;) {
    conn::PacketRead r = co_await pc->WaitReadFrom();
    // Data that comes along with an error is still handled.
    if (r.err && r.data.Len() == 0) {
      err = r.err;
      break;
    }
    const std::string key = r.addr.String();
    auto it = sessions->find(key);
    if (it != sessions->end()) {
      it->second->Input(r.data.Bytes());
      continue;
    }
    std::optional<uint32_t> conv = FirstConv(r.data.Bytes());
    if (!conv) continue;
    // Weak, because the map owns the connection and the connection holds this callback; a shared
    // pointer would form a cycle.
    std::weak_ptr<std::map<std::string, std::shared_ptr<KcpConn>>> weak = sessions;
    std::shared_ptr<KcpConn> kcp =
        KcpConn::Accepted(pc, r.addr, *conv, config_, crypt_, [weak, key] {
          if (auto s = weak.lock()) s->erase(key);
        });
    sessions->emplace(key, kcp);
    kcp->Input(r.data.Bytes());
    boost::asio::co_spawn(ex, ServeSession(kcp, !config_.NoComp, config_.MuxConfig(), handler),
                          boost::asio::detached);
  }
  // Closing a session removes it from the map: take them out first.
  std::map<std::string, std::shared_ptr<KcpConn>> open;
  // The removal callbacks now find an empty map, so the loop's iterators stay valid.
  open.swap(*sessions);
  for (auto& [_, s] : open)
    s->Close();
  co_return err;
}

}  // namespace tarsel::transport::kcptun
