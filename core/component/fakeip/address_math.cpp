/*
 * Converts addresses to numbers and back with the first byte most significant, so adding one gives
 * the next address and comparing numbers compares positions.
 */
#include "component/fakeip/address_math.h"

namespace tarsel::component::fakeip {

using boost::asio::ip::address;

AddressNumber ToNumber(const address& ip) {
  if (ip.is_v4()) return ip.to_v4().to_uint();
  AddressNumber n = 0;
  for (auto b : ip.to_v6().to_bytes())
    n = (n << 8) | b;
  return n;
}

AddressNumber TopOf(bool v6) {
  return v6 ? ~AddressNumber{0} : AddressNumber{0xFFFFFFFFu};
}

std::optional<address> FromNumber(AddressNumber n, bool v6) {
  // This bound also means the narrowing to 32 bits below loses nothing.
  if (n > TopOf(v6)) return std::nullopt;
  if (!v6) return address(boost::asio::ip::address_v4(static_cast<uint32_t>(n)));
  boost::asio::ip::address_v6::bytes_type b;
  // Filled from the last byte back, as the lowest 8 bits belong there.
  for (int i = 15; i >= 0; --i) {
    b[i] = static_cast<unsigned char>(n & 0xFF);
    n >>= 8;
  }
  return address(boost::asio::ip::address_v6(b));
}

}  // namespace tarsel::component::fakeip
