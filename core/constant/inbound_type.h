#pragma once
// The kind of inbound (listener) that accepted a connection.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/enumtext/int_enum.h"
#include "common/errors/result.h"

namespace tarsel::constant {

class Type : public common::enumtext::IntEnum<Type> {
 public:
  using IntEnum::IntEnum;

  // The display name ("HTTP", "Socks5", "ShadowSocks" ...), "Unknown" outside the table.
  std::string String() const;
};

inline constexpr Type HTTP{0};
inline constexpr Type HTTPS{1};
inline constexpr Type SOCKS4{2};
inline constexpr Type SOCKS5{3};
inline constexpr Type SHADOWSOCKS{4};
inline constexpr Type SNELL{5};
inline constexpr Type VMESS{6};
inline constexpr Type VLESS{7};
inline constexpr Type REDIR{8};
inline constexpr Type TPROXY{9};
inline constexpr Type TROJAN{10};
inline constexpr Type TUNNEL{11};
inline constexpr Type TUN{12};
inline constexpr Type TUIC{13};
inline constexpr Type HYSTERIA2{14};
inline constexpr Type ANYTLS{15};
inline constexpr Type MIERU{16};
inline constexpr Type SUDOKU{17};
inline constexpr Type TRUSTTUNNEL{18};
inline constexpr Type SHADOWQUIC{19};
inline constexpr Type INNER{20};

// Accepts exactly the upper-case names ("SOCKS5", "INNER" ...); fails with "unknown type: %s".
Result<Type> ParseType(std::string_view name);

}  // namespace tarsel::constant
