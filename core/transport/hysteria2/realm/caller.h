#pragma once
// The caller end of a realm: before QUIC starts on a fresh UDP socket, finds the socket's
// public addresses by STUN, asks the realm server for the owner's addresses (sending its own
// with a fresh nonce and obfs value), then punches towards every owner address until an
// authentic owner punch comes back. The address it came from is where QUIC goes, on the same
// socket, through the openings the punches made.
#include <string>
#include <vector>

#include "transport/hysteria2/realm/rendezvous_config.h"

namespace tarsel::transport::hysteria2::realm {

using CallerConfig = RendezvousConfig;

// The owner's address, found over `pc` (which nobody else reads meanwhile) before `deadline`.
nc::Task<Result<nc::Addr>> Rendezvous(nc::PacketConn& pc, const CallerConfig& config,
                                      nc::Deadline deadline);

}  // namespace tarsel::transport::hysteria2::realm
