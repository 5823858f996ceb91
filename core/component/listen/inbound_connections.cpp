/*
 * Counts open inbound connections against a cap derived from the descriptor limit, and bounds the
 * time each may spend in its handshake. EnterConnection hands out an id that LeaveConnection must
 * get back; in between, EndHandshake ends the handshake stage and lifts the read deadline. At the
 * cap, the connection longest in its handshake gives way to the new one; if there is none, the new
 * one is refused. One registry under one mutex holds all of this.
 */
#include "component/listen/inbound_connections.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/asio/post.hpp>

#include "log/log.h"

namespace tarsel::component::listen {

namespace conn = common::net::conn;

namespace {

std::atomic<int64_t> handshake_timeout_ms{
    std::chrono::duration_cast<std::chrono::milliseconds>(kHandshakeTimeout).count()};

// An IP address goes into a key as its bytes and port, any other as its text: formatting the
// two addresses of every connection as text cost more than the rest of its bookkeeping.
void AppendAddress(std::string& key, const conn::Addr& a) {
  // The leading tag keeps the three forms apart. Text has no fixed length and is closed by a zero
  // byte; the binary forms have a fixed length and need no end mark.
  if (!a.IsIP()) {
    key += 't';
    key += a.String();
    key += '\0';
    return;
  }
  const uint16_t port = a.Port();
  if (a.IP().is_v4()) {
    const auto bytes = a.IP().to_v4().to_bytes();
    key += '4';
    key.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  } else {
    const auto v6 = a.IP().to_v6();
    const auto bytes = v6.to_bytes();
    // The scope belongs in the key because the same link-local address can occur on several
    // interfaces.
    const auto scope = static_cast<uint32_t>(v6.scope_id());
    key += '6';
    key.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    key.append(reinterpret_cast<const char*>(&scope), sizeof scope);
  }
  key.append(reinterpret_cast<const char*>(&port), sizeof port);
}

// A connection is found again through any wrapper by its two addresses, which no other open
// connection shares.
std::string AddressKey(conn::Conn& c) {
  std::string key;
  // Room for two IPv6 addresses: tag 1, address 16, scope 4 and port 2 make 23 bytes each, 46
  // together.
  key.reserve(48);
  AppendAddress(key, c.LocalAddr());
  AppendAddress(key, c.RemoteAddr());
  return key;
}

class Registry {
 public:
  uint64_t Enter(const conn::ConnPtr& c, bool handshake) {
    // The limit is asked for on every entry, so a change of it takes effect at once, and before
    // the lock, so the system call holds up nobody.
    const size_t cap = ConnectionCap();
    std::optional<conn::ConnPtr> evicted;
    uint64_t id = 0;
    {
      std::lock_guard lock(mu_);
      if (open_ >= cap) evicted = EvictOldestHandshake();
      // Checked again because the eviction may have freed nothing. With a cap of 448 and 448 open,
      // an eviction leaves 447 and the newcomer makes it 448 again.
      if (open_ >= cap) {
        WarnAtCap(cap);
        // Ids start at 1, so 0 can stand for a refusal.
        return 0;
      }
      id = next_id_++;
      ++open_;
      Record& record = records_[id];
      if (handshake) {
        record.started = conn::Clock::now();
        record.key = AddressKey(*c);
        record.handshake = handshaking_.insert(handshaking_.end(), {id, c});
        by_key_[record.key] = id;
      }
    }
    if (evicted && *evicted) {
      auto victim = *evicted;
      // The close is posted after mu_ is released and runs on the victim's own executor, as other
      // work on that connection may be under way there.
      boost::asio::post(victim->get_executor(), [victim] { victim->Close(); });
    }
    if (handshake) c->SetReadDeadline(conn::Clock::now() + HandshakeTimeout());
    return id;
  }

  void Leave(uint64_t id) {
    std::lock_guard lock(mu_);
    auto it = records_.find(id);
    if (it == records_.end()) return;
    // An evicted connection was already taken off the count; taking it off again here would let
    // open_ drop below the true number.
    if (it->second.counted) --open_;
    ForgetHandshake(it->second);
    records_.erase(it);
  }

  // Returns whether `c` was still in a counted handshake.
  bool EndHandshake(conn::Conn& c) {
    const std::string key = AddressKey(c);
    std::lock_guard lock(mu_);
    auto found = by_key_.find(key);
    // Not found means the handshake has already ended or the connection was evicted; the caller
    // then leaves the deadline alone.
    if (found == by_key_.end()) return false;
    auto it = records_.find(found->second);
    if (it != records_.end()) ForgetHandshake(it->second);
    return true;
  }

  std::optional<conn::Deadline> HandshakeStarted(conn::Conn& c) {
    const std::string key = AddressKey(c);
    std::lock_guard lock(mu_);
    auto found = by_key_.find(key);
    if (found == by_key_.end()) return std::nullopt;
    auto it = records_.find(found->second);
    if (it == records_.end()) return std::nullopt;
    return it->second.started;
  }

  size_t Open() {
    std::lock_guard lock(mu_);
    return open_;
  }

 private:
  struct Waiting {
    uint64_t id;
    // Weak, so that waiting in this list does not keep a connection alive.
    std::weak_ptr<conn::Conn> conn;
  };
  struct Record {
    bool counted = true;
    conn::Deadline started;
    std::string key;
    // Set only during the handshake. List iterators stay valid when other entries are erased,
    // which makes leaving from the middle cheap.
    std::optional<std::list<Waiting>::iterator> handshake;
  };

  // Gives the place of the oldest connection still in its handshake back at once (its socket
  // is closed on its own executor right after) and returns it; none when none can give way.
  std::optional<conn::ConnPtr> EvictOldestHandshake() {
    while (!handshaking_.empty()) {
      // A copy, because ForgetHandshake erases the list node it came from.
      Waiting oldest = handshaking_.front();
      Record& record = records_[oldest.id];
      ForgetHandshake(record);
      conn::ConnPtr c = oldest.conn.lock();
      if (!c) continue;  // being destroyed: its Leave is on the way
      record.counted = false;
      --open_;
      return c;
    }
    return std::nullopt;
  }

  // Removes the list entry and the key together, so by_key_ finds only connections still in their
  // handshake; a second call does nothing.
  void ForgetHandshake(Record& record) {
    if (!record.handshake) return;
    handshaking_.erase(*record.handshake);
    record.handshake.reset();
    by_key_.erase(record.key);
  }

  // Called with mu_ held, which also guards last_warning_; it logs at most once a minute.
  void WarnAtCap(size_t cap) {
    const auto now = std::chrono::steady_clock::now();
    if (last_warning_ && now - *last_warning_ < std::chrono::minutes(1)) return;
    last_warning_ = now;
    log::Warnln(
        "%d inbound connections are open, the most this process's descriptor limit "
        "allows: new connections are refused",
        cap);
  }

  std::mutex mu_;
  size_t open_ = 0;
  uint64_t next_id_ = 1;
  std::unordered_map<uint64_t, Record> records_;
  std::list<Waiting> handshaking_;  // oldest first
  std::unordered_map<std::string, uint64_t> by_key_;
  std::optional<std::chrono::steady_clock::time_point> last_warning_;
};

Registry& Connections() {
  static Registry registry;
  return registry;
}

}  // namespace

std::chrono::milliseconds HandshakeTimeout() {
  return std::chrono::milliseconds(handshake_timeout_ms.load());
}

void SetHandshakeTimeout(std::chrono::milliseconds timeout) {
  handshake_timeout_ms.store(timeout.count());
}

size_t ConnectionCapFor(uint64_t descriptor_limit) {
  // An eighth of the limit, but at least 32, is set aside and half of the rest is the cap: 1024
  // gives 128 and 448, 256 gives 32 and 112.
  const uint64_t reserve = std::max<uint64_t>(descriptor_limit / 8, 32);
  // Keeps the unsigned subtraction below from wrapping and the cap from reaching 0: a limit of 34
  // or less gives 1.
  if (descriptor_limit <= reserve + 2) return 1;
  const uint64_t cap = (descriptor_limit - reserve) / 2;
  return static_cast<size_t>(std::min<uint64_t>(cap, SIZE_MAX));
}

size_t ConnectionCap() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    // An unlimited or unreadable limit gives a cap too large to be reached in practice.
    return ConnectionCapFor(UINT64_MAX);
  }
  return ConnectionCapFor(limit.rlim_cur);
}

uint64_t EnterConnection(const conn::ConnPtr& c, bool handshake) {
  return Connections().Enter(c, handshake);
}

void LeaveConnection(uint64_t id) {
  Connections().Leave(id);
}

void EndHandshake(conn::Conn& c) {
  // The deadline is lifted only when this call ended the handshake, so a deadline set later for
  // another purpose survives a repeated call.
  if (Connections().EndHandshake(c)) c.SetReadDeadline(conn::kNoDeadline);
}

std::optional<conn::Deadline> HandshakeStarted(conn::Conn& c) {
  return Connections().HandshakeStarted(c);
}

size_t OpenConnections() {
  return Connections().Open();
}

}  // namespace tarsel::component::listen
