#pragma once
// What the UDP sessions over QUIC datagrams (Hysteria, Hysteria2) share: the state that lives on
// the QUIC connection's executor (the messages delivered to the session, the readers waiting
// for them, their deadline) and the packet-connection calls that only touch that state. A
// protocol's session adds its messages' reading, writing and closing. A client hands the
// datagrams it receives to its sessions with DeliverDatagrams.
#include <boost/asio/dispatch.hpp>
#include <cstdint>
#include <deque>
#include <memory>

#include "common/net/conn/packet_conn.h"
#include "common/net/conn/waiters.h"
#include "transport/quic/streams.h"

namespace tarsel::transport::quic {

template <class Message>
struct DatagramSessionState {
  uint32_t id = 0;
  std::deque<Message> queue;
  nc::Waiters readable;
  nc::Deadline read_deadline = nc::kNoDeadline;
  bool closed = false;
};

template <class State>
class DatagramSessionConn : public nc::PacketConn {
 public:
  nc::Executor get_executor() override { return user_; }
  nc::Addr LocalAddr() override { return streams_->Conn().Local(); }
  // Moves the deadline on the connection's executor and wakes a waiting reader to look again.
  Error SetReadDeadline(nc::Deadline t) override {
    boost::asio::dispatch(streams_->Conn().get_executor(), [s = s_, t] {
      s->read_deadline = t;
      s->readable.Wake();
    });
    return {};
  }
  // Writes are sent at once: nothing waits for a deadline.
  Error SetWriteDeadline(nc::Deadline) override { return {}; }

 protected:
  DatagramSessionConn(std::shared_ptr<QuicStreams> streams, std::shared_ptr<State> s,
                      nc::Executor user)
      : streams_(std::move(streams)), s_(std::move(s)), user_(std::move(user)) {}

  std::shared_ptr<QuicStreams> streams_;
  std::shared_ptr<State> s_;
  nc::Executor user_;
};

// A client's receiving side: hands each datagram that `parse` makes a whole message of to the
// session it names (sessions maps ids to states), until the connection ends; then wakes every
// session's readers, which fail with the connection's error.
template <class Sessions, class Parse>
nc::Task<void> DeliverDatagrams(QuicStreams& streams, Sessions& sessions, Parse parse) {
  for (;;) {
    auto d = co_await streams.ReceiveDatagram();
    if (!d) break;
    auto whole = parse(*d);
    if (!whole) continue;
    auto it = sessions.find(whole->session_id);
    if (it != sessions.end()) it->second->Deliver(std::move(*whole));
  }
  for (auto& [id, s] : sessions)
    s->readable.Wake();
}

}  // namespace tarsel::transport::quic
