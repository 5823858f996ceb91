#pragma once
// The VMess server: it knows its users by the AEAD auth id (within 120 seconds of its clock,
// each id once) or, for users with alternate ids, by the legacy hash of an id and a second
// (each request's body key and IV once), decodes the request and gives back the body stream. Any
// failure leaves the stream untouched by writes, so the caller closes it and a prober learns
// nothing.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "transport/vmess/protocol/body_conn.h"
#include "transport/vmess/protocol/client.h"
#include "transport/vmess/protocol/legacy_auth_table.h"
#include "transport/vmess/protocol/replay_set.h"

namespace tarsel::transport::vmess::protocol {

struct ServerUser {
  std::string name;
  std::string uuid;  // a text that is no UUID stands for its name-based UUID
  int alter_id = 0;
};

extern const Error kErrUnknownUser;  // "vmess: invalid user"
extern const Error kErrReplay;       // "vmess: replayed request"

class Server {
 public:
  // Users are keyed by name: a later user of the same name replaces an earlier one.
  explicit Server(const std::vector<ServerUser>& users, Clock clock = SystemClock);

  struct Accepted {
    std::string user;
    uint8_t command = 0;
    socks5::Addr destination;  // empty for the multiplex command
    std::shared_ptr<BodyConn> body;
  };
  common::net::conn::Task<Result<Accepted>> Accept(common::net::conn::ConnPtr c) const;

 private:
  struct User {
    std::string name;
    Id id;
    Bytes16 auth_id_key;
  };
  struct Match;
  Result<Match> MatchAead(std::span<const uint8_t, kAuthIdSize> auth) const;
  const User* MatchLegacy(std::span<const uint8_t, kAuthIdSize> auth, int64_t* timestamp) const;

  std::vector<User> users_;
  Clock clock_;
  std::shared_ptr<ReplaySet> replay_;
  std::shared_ptr<LegacyAuthTable> legacy_;  // none when no user has alternate ids
};

}  // namespace tarsel::transport::vmess::protocol
