#pragma once
// Listener: the server side of mKCP over one datagram connection. Datagrams are sorted into
// conversations by the sender's address and the conversation id; each new conversation becomes
// a server-side Conn handed out by Accept.
//
// Any datagram that authenticates opens a conversation, and without a seed the check has no
// key, so open conversations are capped per listener and per source address: beyond a cap,
// first datagrams of new conversations are dropped while known ones go on.
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "common/net/conn/listener.h"
#include "common/net/conn/packet_conn.h"
#include "common/net/conn/waiters.h"
#include "transport/mkcp/conn.h"

namespace tarsel::transport::mkcp {

struct ListenerLimits {
  size_t conversations = 4096;
  size_t conversations_per_source = 256;
};

class Listener final : public conn::Listener, public std::enable_shared_from_this<Listener> {
 public:
  // Fails only when the authenticator cannot be built; the caller keeps `pc` then.
  static Result<std::shared_ptr<Listener>> Listen(conn::PacketConnPtr pc, const Config& cfg,
                                                  ListenerLimits limits = {});
  Listener(conn::PacketConnPtr pc, const Config& cfg, std::shared_ptr<Authenticator> security,
           ListenerLimits limits);

  conn::Executor get_executor() override { return pc_->get_executor(); }
  conn::Task<Result<conn::ConnPtr>> Accept() override;
  Error Close() override;
  conn::Addr LocalAddr() override { return pc_->LocalAddr(); }

  size_t ConversationCount() const { return sessions_.size(); }

 private:
  using SessionId = std::pair<std::string, uint16_t>;

  conn::Task<void> ReadLoop();
  // Feeds the datagram to its conversation, opening one when allowed, without flushing it;
  // returns the conversation fed, if any.
  conn::Task<std::shared_ptr<Conn>> OnReceive(std::span<uint8_t> datagram, const conn::Addr& from);
  void Remove(const SessionId& id, const std::string& source);

  conn::PacketConnPtr pc_;
  Config cfg_;
  std::shared_ptr<Authenticator> security_;
  PacketReader reader_;
  ListenerLimits limits_;
  std::map<SessionId, std::shared_ptr<Conn>> sessions_;
  std::unordered_map<std::string, size_t> per_source_;
  std::deque<std::shared_ptr<Conn>> accept_queue_;
  conn::Waiters accept_ready_;
  conn::Waiters accept_room_;
  bool closed_ = false;
};

}  // namespace tarsel::transport::mkcp
