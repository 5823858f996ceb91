#pragma once
// Sending the first bytes of a TCP connection with its connection request (TCP Fast Open).
#include <cstddef>
#include <cstdint>

struct sockaddr;

namespace platform::netif {

enum class FastOpenResult {
  kSent,         // `sent` bytes went out with (or right behind) the SYN; connecting
  kInProgress,   // the SYN went out without data (no cookie yet); connecting
  kUnsupported,  // no Fast Open here: connect normally
  kFailed,       // `error` holds the system error
};

// On a fresh non-blocking TCP socket: starts the connection to `target`, carrying `data`.
FastOpenResult FastOpenConnect(intptr_t socket, const sockaddr* target, size_t target_len,
                               const uint8_t* data, size_t size, size_t& sent, int& error);

// Whether the last SYN of this connected socket carried data that the peer accepted.
bool SynDataAccepted(intptr_t socket);

}  // namespace platform::netif
