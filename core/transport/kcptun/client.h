#pragma once
// Client: the kcptun client. Keeps `Conn` multiplexer sessions, each over its own KCP session
// (and UDP socket), hands out streams round-robin, and replaces a session that closed or,
// with `AutoExpire`, ran out of time; a scavenger closes replaced sessions `ScavengeTTL`
// seconds after their expiry. `Close` stops the scavenger and closes every session.
#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/packet_conn.h"
#include "transport/kcptun/config.h"
#include "transport/kcptun/packet_crypt.h"
#include "transport/mux/session.h"

namespace tarsel::transport::kcptun {

// A UDP socket towards the server and the server's address.
struct DialResult {
  conn::PacketConnPtr pc;
  conn::Addr remote;
};
using DialFunc = std::function<Task<Result<DialResult>>()>;

class Client : public std::enable_shared_from_this<Client> {
 public:
  explicit Client(Config config);
  ~Client();

  const Config& Settings() const { return config_; }
  Task<Result<conn::ConnPtr>> OpenStream(DialFunc dial);
  Error Close();

 private:
  struct Slot {
    std::shared_ptr<mux::Session> session;
    std::chrono::steady_clock::time_point expiry;
  };
  Task<Result<std::shared_ptr<mux::Session>>> CreateConn(DialFunc dial);
  // Closes `session` at `deadline` unless it closed by itself; looks every 5 seconds, and
  // ends early once the client is closed.
  static Task<void> Scavenge(std::shared_ptr<mux::Session> session,
                             std::chrono::steady_clock::time_point deadline,
                             std::shared_ptr<std::atomic<bool>> client_closed);

  Config config_;
  PacketCryptPtr crypt_;
  std::mutex mu_;
  std::vector<Slot> slots_;
  uint16_t rr_ = 0;
  bool closed_ = false;
  std::shared_ptr<std::atomic<bool>> closed_flag_ = std::make_shared<std::atomic<bool>>(false);
  // Sessions that left their slot and still serve streams until the scavenger closes them.
  std::vector<std::weak_ptr<mux::Session>> retired_;
};

}  // namespace tarsel::transport::kcptun
