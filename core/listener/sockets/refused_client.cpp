#include "listener/sockets/refused_client.h"

#include <array>
#include <random>

#include "component/listen/inbound_connections.h"

namespace tarsel::listener::sockets {

namespace conn = common::net::conn;

namespace {

// A moment drawn evenly between one and two handshake time-outs after `from`.
conn::Deadline RandomLetGo(conn::Deadline from) {
  // Not a secret: the draw only keeps the moment from following the input.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  const auto timeout = component::listen::HandshakeTimeout();
  std::uniform_int_distribution<int64_t> extra(0, timeout.count());
  return from + timeout + std::chrono::milliseconds(extra(generator));
}

}  // namespace

conn::Task<void> DiscardRefused(conn::ConnPtr c) {
  // From the accept while the handshake is still timed, so that a client the handshake
  // time-out refused (it sent too little) is let go as late as one that sent too much. A client
  // past its handshake (one that came through a web transport) counts from now.
  const conn::Deadline from = component::listen::HandshakeStarted(*c).value_or(conn::Clock::now());
  if (!c->SetReadDeadline(RandomLetGo(from))) {
    std::array<uint8_t, 4096> discarded{};
    for (;;) {
      conn::IoResult r = co_await c->Read(discarded);
      if (r.err) break;
    }
  }
  c->Close();
}

}  // namespace tarsel::listener::sockets
