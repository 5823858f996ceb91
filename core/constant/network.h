#pragma once
// The transport of a connection: tcp, udp, or both (for settings that cover either).
#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "common/enumtext/int_enum.h"

namespace tarsel::constant {

class NetWork : public common::enumtext::IntEnum<NetWork> {
 public:
  using IntEnum::IntEnum;

  // "tcp", "udp", "all", or "invalid" for any other value.
  std::string String() const;
};

inline constexpr NetWork TCP{0};
inline constexpr NetWork UDP{1};
inline constexpr NetWork ALLNet{2};

}  // namespace tarsel::constant
