#pragma once
// The realm server's state: the registered realms and their sessions, the session tokens, the
// number of realms each client address holds, and per session its pending rendezvous attempts
// and the events queued for its owner. One lock guards it all and nothing waits while holding
// it; a request that waits (an event stream, a connect) hands in a Waker, which the change it
// waits for fires on the request's own executor.
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "common/net/conn/conn.h"

namespace re2 {
class RE2;
}

namespace tarsel::listener::realm {

namespace nc = common::net::conn;

// A registration lives this long after the register or heartbeat that last renewed it.
inline constexpr std::chrono::seconds kTtl{60};
inline constexpr size_t kMaxEvents = 16;
inline constexpr size_t kMaxPending = 16;
inline constexpr char kDefaultRealmPattern[] = "^[A-Za-z0-9][A-Za-z0-9_-]{0,63}$";

// Wakes one waiting request, from any thread: the wake-up runs on the request's executor (a
// strand), so it cannot fall between the request's last look at the store and its wait.
class Waker : public std::enable_shared_from_this<Waker> {
 public:
  explicit Waker(nc::Executor ex) : timer_(ex) {}
  // Returns when Fire was called or `until` passed. Runs on the executor given above.
  nc::Task<void> Wait(nc::Deadline until);
  void Fire();

 private:
  boost::asio::steady_timer timer_;
  bool fired_ = false;  // used on the executor only
};

struct Event {
  std::string kind;  // "punch" or "heartbeat_ack"
  std::string data;  // JSON text
};

// One rendezvous attempt waiting for the owner's answer.
struct Pending {
  std::optional<std::vector<std::string>> answer;
  bool closed = false;  // the session ended
  std::shared_ptr<Waker> waker;
};

struct Session {
  std::string id;  // the session token
  std::string realm_id;
  std::string client_ip;
  std::vector<std::string> addresses;
  nc::Deadline expires;
  std::deque<Event> events;
  bool closed = false;
  std::map<std::string, std::shared_ptr<Pending>> pending;
  // Requests waiting for an event or the end of the session.
  std::vector<std::shared_ptr<Waker>> waiters;
};
using SessionPtr = std::shared_ptr<Session>;

class Store {
 public:
  // An empty `pattern` is the default one; it must compile (see CompilePattern).
  Store(std::string realm_token, int max_realms, int max_realms_per_ip, std::string proxy_header,
        const std::string& pattern);
  ~Store();

  // The compiler's message for a pattern that does not compile; none for a good one.
  static std::optional<std::string> PatternError(const std::string& pattern);
  // A 32-digit lower-case hexadecimal token from the system's random source.
  static std::string RandToken();

  bool NameAccepted(const std::string& name) const;
  // The realm token, compared in constant time; an empty configured token matches nothing.
  bool RealmTokenMatches(const std::string& presented) const;
  const std::string& ProxyHeader() const { return proxy_header_; }

  enum class RegisterOutcome { kOk, kTaken, kGlobalLimit, kAddressLimit };
  // The new session's token in `token` when kOk.
  RegisterOutcome Register(const std::string& realm_id, std::vector<std::string> addresses,
                           const std::string& client_ip, std::string& token);
  // The live session (present, not closed, not expired) that the token names, when it is the
  // session of `realm_id`.
  SessionPtr SessionByToken(const std::string& token, const std::string& realm_id);
  // The live session of a realm name and a copy of its addresses.
  SessionPtr LiveRealm(const std::string& realm_id, std::vector<std::string>& addresses);
  void RemoveSession(const SessionPtr& s);
  // Removes the session when it is still open and `now` is past its expiry.
  bool RemoveExpiredSession(const SessionPtr& s, nc::Deadline now);
  std::vector<SessionPtr> ExpiredSessions(nc::Deadline now);

  // Renews the session (and replaces its addresses when given); false when it has closed.
  bool Renew(const SessionPtr& s, const std::optional<std::vector<std::string>>& addresses);
  // Queues an event without waiting; false when the session has closed or its queue is full.
  bool SendEvent(const SessionPtr& s, Event e);

  enum class Next { kEvent, kDone, kWaiting };
  // Takes the next event into `out`; with none queued, registers `waker` for the next one.
  Next NextEvent(const SessionPtr& s, Event& out, const std::shared_ptr<Waker>& waker);

  // A new pending attempt; none when the session closed, 16 are pending or the nonce is.
  std::shared_ptr<Pending> RegisterPending(const SessionPtr& s, const std::string& nonce);
  bool DeliverPending(const SessionPtr& s, const std::string& nonce,
                      std::vector<std::string> addresses);
  void CancelPending(const SessionPtr& s, const std::string& nonce);
  enum class Answer { kAnswered, kClosed, kWaiting };
  // The answer into `out`, or the end of the attempt; else registers `waker` for either.
  Answer CheckPending(const std::shared_ptr<Pending>& p, std::vector<std::string>& out,
                      const std::shared_ptr<Waker>& waker);

 private:
  // Ends a session under the lock: out of both maps, its count given back, its waiters and
  // pending attempts told.
  void EndLocked(const SessionPtr& s);

  mutable std::mutex mu_;
  std::map<std::string, SessionPtr> realms_;
  std::map<std::string, SessionPtr> sessions_;
  std::map<std::string, int> ip_counts_;
  const std::string realm_token_;
  const int max_realms_;
  const int max_realms_per_ip_;
  const std::string proxy_header_;
  std::unique_ptr<re2::RE2> pattern_;
};

}  // namespace tarsel::listener::realm
