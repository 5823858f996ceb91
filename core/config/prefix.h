#pragma once
// An IP prefix written as "address/bits" ("198.18.0.1/16", "::/0").
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

#include "common/errors/result.h"

namespace tarsel::config {

struct Prefix {
  static constexpr std::string_view kTypeName = "netip.Prefix";
  boost::asio::ip::address address;
  int bits = 0;

  static Result<Prefix> Parse(std::string_view text);
  Error UnmarshalText(std::string_view text);
  std::string String() const;
  friend bool operator==(const Prefix&, const Prefix&) = default;
};

}  // namespace tarsel::config
