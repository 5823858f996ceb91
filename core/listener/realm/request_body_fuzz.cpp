// Realm request bodies and the texts inside them: any bytes decode or are refused without
// harm, their addresses and hexadecimal fields are checked, and as a forwarding header they
// give some client address.
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "listener/realm/api.h"

namespace realm = tarsel::listener::realm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (auto body = realm::DecodeRequestBody(input)) {
    if (body->addresses) (void)realm::CheckAddresses(*body->addresses);
    (void)realm::CheckHex("nonce", body->nonce, 32);
    (void)realm::CheckHex("obfs", body->obfs, 64);
  }
  (void)realm::CheckAddresses({input});
  tarsel::component::http2::ServerRequest r;
  r.fields.emplace_back("x-client", input);
  r.remote = tarsel::common::net::conn::Addr::Tcp(boost::asio::ip::make_address("127.0.0.1"), 1);
  if (realm::ClientAddress(r, "X-Client").empty()) std::abort();
  return 0;
}
