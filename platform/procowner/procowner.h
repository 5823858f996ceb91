#pragma once
// Finding the local process that owns a socket endpoint.
#include <cstdint>
#include <string>
#include <vector>

namespace platform::procowner {

struct Owner {
  uint32_t uid = 0;
  std::string path;   // the executable's full path
  std::string error;  // empty on success
};

// `ip` is 4 or 16 raw bytes (an IPv4 endpoint may be given in IPv4-mapped form); `tcp` picks
// the TCP tables (established connections only), else UDP (an unspecified local address
// also matches).
Owner FindOwner(bool tcp, const std::vector<uint8_t>& ip, uint16_t port);

// One row of the system's owner-process table.
struct OwnerRow {
  std::vector<uint8_t> ip;  // 4 or 16 bytes
  uint16_t port = 0;
  int state = -1;  // -1: the table has no state column
  uint32_t pid = 0;
};

// Parses an owner table of the Windows layout: a 32-bit row count, rows from offset 4.
// `v6` picks the IPv6 row layout, `tcp` the TCP one. Short input gives the rows that fit.
// A 16-byte IPv4-mapped IPv6 address as its 4 IPv4 bytes; any other address unchanged.
std::vector<uint8_t> UnmapAddress(const std::vector<uint8_t>& ip);

std::vector<OwnerRow> ParseOwnerTable(const uint8_t* data, size_t size, bool tcp, bool v6);

// The pid of the first row matching the endpoint (TCP: established, state 5), or -1.
long SearchOwnerRows(const std::vector<OwnerRow>& rows, bool tcp, const std::vector<uint8_t>& ip,
                     uint16_t port);

}  // namespace platform::procowner
