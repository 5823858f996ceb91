#pragma once
// An IP prefix as configured: an address (not necessarily the network address) and a length.
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

#include "common/errors/result.h"

namespace tarsel::component::fakeip {

struct Prefix {
  boost::asio::ip::address Addr;
  int Bits = -1;  // -1: the invalid prefix

  bool IsValid() const;
  // The prefix with its host bits cleared.
  Prefix Masked() const;
  bool Contains(const boost::asio::ip::address& ip) const;
  // "198.18.0.1/16"
  std::string String() const;

  // Reads "address/length".
  static Result<Prefix> Parse(std::string_view text);
};

}  // namespace tarsel::component::fakeip
