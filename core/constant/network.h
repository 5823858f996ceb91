#pragma once
// The transport of a connection: tcp, udp, or both (for settings that cover either).
#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tarsel::constant {

class NetWork {
 public:
  constexpr NetWork() = default;
  constexpr explicit NetWork(int32_t value) : value_(value) {}
  constexpr int32_t value() const { return value_; }

  // "tcp", "udp", "all", or "invalid" for any other value.
  std::string String() const;

  friend constexpr bool operator==(NetWork, NetWork) = default;

 private:
  int32_t value_ = 0;
};

inline constexpr NetWork TCP{0};
inline constexpr NetWork UDP{1};
inline constexpr NetWork ALLNet{2};

void to_json(nlohmann::json& j, NetWork n);
void to_json(nlohmann::ordered_json& j, NetWork n);

}  // namespace tarsel::constant
