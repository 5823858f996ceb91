#pragma once
// Addresses as numbers: 32 bits for IPv4, 128 bits for IPv6, so the pool can count through
// its range and compare positions.
#include <optional>

#include <boost/asio/ip/address.hpp>

namespace tarsel::component::fakeip {

using AddressNumber = unsigned __int128;

AddressNumber ToNumber(const boost::asio::ip::address& ip);
// The address of the same family at `n`; none when `n` is past the top of that family.
std::optional<boost::asio::ip::address> FromNumber(AddressNumber n, bool v6);
// The highest number of the family.
AddressNumber TopOf(bool v6);

}  // namespace tarsel::component::fakeip
