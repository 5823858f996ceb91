#pragma once
// The Brutal negotiation: the client asks, on an extension stream, for the rate at which it
// wants to receive; each side then installs its own sending controller. The server sends at a
// fixed rate only when its own send rate ("up") is set, never faster than it: a client cannot
// set the rate at which the server sends blind to loss. Otherwise it falls back to BBR.
#include <cstdint>
#include <string>

#include "transport/quic/connection.h"
#include "transport/shadowquic/conn_state.h"

namespace tarsel::transport::shadowquic {

extern const Error ErrBrutalNegotiationFailed;  // "shadowquic: brutal negotiation failed"

// A fixed-rate sender at `rate` bytes per second; 0 installs nothing.
void SetBrutalCongestionController(quic::Connection& connection, uint64_t rate);

struct ServerBrutalSettings {
  uint64_t SendBPS = 0;
  uint64_t ReceiveBPS = 0;
  bool IgnoreClientBandwidth = false;
  int64_t CWND = 0;
  std::string BBRProfile;
};

// What the server does for a client that asks to receive at `client_rate`: the Brutal rate (0:
// BBR) and whether it fell back; ErrBrutalNegotiationFailed when it must not answer.
struct ServerBrutalDecision {
  uint64_t rate = 0;
  bool fell_back = false;
};
Result<ServerBrutalDecision> DecideServerBrutal(const ServerBrutalSettings& server,
                                                uint64_t client_rate);

// The client's sending rate after the server answered (0: BBR).
uint64_t ClientBrutalRate(uint64_t client_send, uint64_t server_rate, bool server_fell_back);

// Server side, on an extension stream after the Brutal opcode: reads the request, installs
// the controller and answers.
nc::Task<void> HandleBrutalNegotiation(quic::StreamConn& stream, quic::QuicConn& conn,
                                       const ServerBrutalSettings& settings);

// Client side: asks on a stream of its own (10 seconds at most) and installs the outcome. Any
// failure keeps the controller installed at connect.
struct ClientBrutalSettings {
  uint64_t SendBPS = 0;
  uint64_t ReceiveBPS = 0;
  int64_t CWND = 0;
  std::string BBRProfile;
};
nc::Task<void> NegotiateBrutal(std::shared_ptr<ConnState> state, ClientBrutalSettings settings);

}  // namespace tarsel::transport::shadowquic
