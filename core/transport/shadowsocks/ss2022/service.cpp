/*
 * Builds the user table from the method's keys and looks users up by key hash.
 */
#include "transport/shadowsocks/ss2022/service.h"

namespace tarsel::transport::shadowsocks::ss2022 {

Service::Service(MethodPtr method)
    : method_(std::move(method)), salts_(std::make_shared<SaltPool>()) {
  const auto& keys = method_->Keys();
  // Starts at 1: the first key is no user's, and a single key leaves the table empty.
  for (size_t i = 1; i < keys.size(); ++i)
    users_.emplace(HashKey(keys[i]), keys[i]);
}

const std::vector<uint8_t>* Service::User(const KeyHash& name) const {
  auto it = users_.find(name);
  return it == users_.end() ? nullptr : &it->second;
}

}  // namespace tarsel::transport::shadowsocks::ss2022
