#include <algorithm>
#include <cstring>

#include "platform/procowner/procowner.h"

namespace platform::procowner {

namespace {

uint32_t U32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);  // the tables are in the machine's (little-endian) order
  return v;
}

struct Layout {
  size_t row, addr, addr_len, port, pid;
  long state;
};

}  // namespace

std::vector<uint8_t> UnmapAddress(const std::vector<uint8_t>& ip) {
  static const uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (ip.size() == 16 && std::equal(kPrefix, kPrefix + 12, ip.begin())) {
    return {ip.begin() + 12, ip.end()};
  }
  return ip;
}

std::vector<OwnerRow> ParseOwnerTable(const uint8_t* data, size_t size, bool tcp, bool v6) {
  Layout l = tcp ? (v6 ? Layout{56, 0, 16, 20, 52, 48} : Layout{24, 4, 4, 8, 20, 0})
                 : (v6 ? Layout{28, 0, 16, 20, 24, -1} : Layout{12, 0, 4, 4, 8, -1});
  std::vector<OwnerRow> rows;
  if (size < 4) return rows;
  uint32_t count = U32(data);
  for (uint32_t i = 0; i < count; ++i) {
    size_t off = 4 + static_cast<size_t>(i) * l.row;
    if (off + l.row > size) break;
    const uint8_t* row = data + off;
    OwnerRow r;
    r.ip.assign(row + l.addr, row + l.addr + l.addr_len);
    // The low 16 bits of the port field hold the port in network byte order.
    r.port = static_cast<uint16_t>(row[l.port] << 8 | row[l.port + 1]);
    r.state = l.state < 0 ? -1 : static_cast<int>(U32(row + l.state));
    r.pid = U32(row + l.pid);
    rows.push_back(std::move(r));
  }
  return rows;
}

long SearchOwnerRows(const std::vector<OwnerRow>& rows, bool tcp, const std::vector<uint8_t>& ip,
                     uint16_t port) {
  std::vector<uint8_t> want = UnmapAddress(ip);
  for (const auto& r : rows) {
    if (tcp && r.state != 5) continue;
    if (r.port != port) continue;
    std::vector<uint8_t> have = UnmapAddress(r.ip);
    bool unspecified = std::all_of(have.begin(), have.end(), [](uint8_t b) { return b == 0; });
    if (have == want || (!tcp && unspecified)) return static_cast<long>(r.pid);
  }
  return -1;
}

}  // namespace platform::procowner
