#pragma once
// A GOST relay server for tests (Debian packages none): on 127.0.0.1, from threads of its own.
// It reads a relay request, checks the user when one is configured, answers with a status,
// and then joins the stream to the request's TCP target (by IPv4 address or name) or, for a UDP
// request, carries length-prefixed datagrams to and from its UDP target. The request as it
// arrived is kept for the test to look at.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nerovik::testing {

struct GostRelayServerOptions {
  // When either is set, requests must carry exactly these.
  std::string username;
  std::string password;
  // In forward mode (requests without an address) streams go here: "127.0.0.1:port".
  std::string forward_to;
  // A few bytes of features sent after the success status (the client skips them).
  std::vector<uint8_t> reply_features;
};

class GostRelayServer {
 public:
  explicit GostRelayServer(GostRelayServerOptions options = {});
  ~GostRelayServer();
  GostRelayServer(const GostRelayServer&) = delete;
  GostRelayServer& operator=(const GostRelayServer&) = delete;

  uint16_t Port() const;
  // Head and features of every request so far, in arrival order.
  std::vector<std::vector<uint8_t>> Requests() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace nerovik::testing
