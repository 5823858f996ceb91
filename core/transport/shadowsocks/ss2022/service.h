#pragma once
// Service: what a Shadowsocks 2022 server keeps for all its connections and datagrams: the
// method, the users and the salts of recent requests.
//
// With one key in the password the server has one user, that key. With several, the first is
// the server's identity key and every later one a user's key: clients name their user in an
// identity header sealed under the identity key.
#include <map>
#include <memory>
#include <vector>

#include "transport/shadowsocks/ss2022/method.h"
#include "transport/shadowsocks/ss2022/salt_pool.h"

namespace tarsel::transport::shadowsocks::ss2022 {

class Service {
 public:
  explicit Service(MethodPtr method);

  const Method& method() const { return *method_; }
  const MethodPtr& method_ptr() const { return method_; }
  bool MultiUser() const { return !users_.empty(); }
  // The key of the user named by a decrypted identity header; null when none has that name.
  const std::vector<uint8_t>* User(const KeyHash& name) const;
  // The key that seals sessions when there is one user.
  const std::vector<uint8_t>& SingleKey() const { return method_->Keys().front(); }
  SaltPool& salts() const { return *salts_; }

 private:
  MethodPtr method_;
  std::map<KeyHash, std::vector<uint8_t>> users_;
  std::shared_ptr<SaltPool> salts_;
};

using ServicePtr = std::shared_ptr<const Service>;

}  // namespace tarsel::transport::shadowsocks::ss2022
