#pragma once
// TCP and UDP echo on 127.0.0.1, served from its own thread: the simplest destination for
// bytes carried through a proxy.
#include <cstdint>
#include <memory>

namespace nerovik::testing {

class EchoServer {
 public:
  EchoServer();
  ~EchoServer();
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;

  // The TCP and the UDP echo listen on this same port.
  uint16_t Port() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace nerovik::testing
