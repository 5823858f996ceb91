#pragma once
// The realm server's HTTP API: owners register a realm name with their addresses, renew it,
// read their event stream and answer rendezvous attempts; callers ask for a realm's addresses.
//
//   POST   /v1/{id}                  realm token    register
//   DELETE /v1/{id}                  session token  deregister
//   GET    /v1/{id}/events           session token  event stream (text/event-stream)
//   POST   /v1/{id}/heartbeat        session token  renew
//   POST   /v1/{id}/connect          realm token    rendezvous (waits up to 10 s)
//   POST   /v1/{id}/connects/{nonce} session token  the owner's answer
//
// Errors are {"error": code, "message": text} with a line feed.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "component/http2/handler.h"
#include "listener/realm/store.h"

namespace tarsel::listener::realm {

inline constexpr size_t kMaxBody = 4096;
inline constexpr size_t kMaxAddresses = 8;
inline constexpr std::chrono::seconds kConnectWait{10};

// A request body as the handlers read it: only its first JSON value, keys matched without
// regard to case, unknown keys ignored; none for a body that is not such an object (or is
// over kMaxBody).
struct RequestBody {
  bool empty = false;                                 // nothing but white space
  std::optional<std::vector<std::string>> addresses;  // absent or null: none
  std::string nonce, obfs;
};
std::optional<RequestBody> DecodeRequestBody(const std::string& raw);

// The validation message of an address list; none when it is good.
std::optional<std::string> CheckAddresses(const std::vector<std::string>& addresses);
// The message for a hexadecimal field `name` that must be `length` characters long.
std::optional<std::string> CheckHex(const std::string& name, const std::string& value,
                                    size_t length);
// The client address the limits count: the trusted header's first entry when the peer is on
// this machine and sent it, else the peer's address, IPs in canonical form.
std::string ClientAddress(const component::http2::ServerRequest& r, const std::string& header);

// Answers the API's requests from `store`.
component::http2::Handler NewHandler(std::shared_ptr<Store> store);

}  // namespace tarsel::listener::realm
