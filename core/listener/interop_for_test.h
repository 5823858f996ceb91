#pragma once
// What the protocol servers' interop tests share: the file their clients download and the
// certificate the server shows, the DNS query their clients send through the server, and the
// count of a user's live flows in the statistics.
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/peer_process.h"
#include "support/temp_dir.h"

#include "constant/metadata.h"
#include "tunnel/statistic/manager.h"
#include "tunnel/statistic/tracker.h"

namespace tarsel::listener::interop {

// `size` pseudo-random bytes from `seed`, written into `dir` as "file" for nginx to serve.
inline std::string WriteRandomFile(const nerovik::testing::TempDir& dir, size_t size,
                                   unsigned seed) {
  std::mt19937 rng(seed);
  std::string file(size, '\0');
  for (auto& ch : file)
    ch = static_cast<char>(rng());
  dir.Write("file", file);
  return file;
}

// A self-signed P-256 certificate for `name` (its subject and DNS name), valid for a day,
// written into `dir` as cert.pem and key.pem.
inline void WriteServerCertificate(const nerovik::testing::TempDir& dir, const std::string& name) {
  nerovik::testing::Shell(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=" +
      name + " -addext subjectAltName=DNS:" + name + " -keyout " + dir.File("key.pem") + " -out " +
      dir.File("cert.pem") + " 2>/dev/null");
}

// A recursive query for the A record of `name`, with the id `id`.
inline std::vector<uint8_t> DnsQuery(const std::string& name, uint16_t id) {
  std::vector<uint8_t> q = {
      static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  size_t start = 0;
  while (start <= name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    q.push_back(static_cast<uint8_t>(dot - start));
    q.insert(q.end(), name.begin() + static_cast<std::ptrdiff_t>(start),
             name.begin() + static_cast<std::ptrdiff_t>(dot));
    start = dot + 1;
  }
  q.push_back(0);
  q.insert(q.end(), {0, 1, 0, 1});
  return q;
}

// The live tunnel connections of `user`, by network.
inline size_t LiveFlows(::tarsel::tunnel::statistic::Manager& stats, const std::string& user,
                        constant::NetWork network) {
  size_t n = 0;
  stats.Range([&](const ::tarsel::tunnel::statistic::TrackerPtr& t) {
    auto info = t->Info();
    if (info && info->Metadata && info->Metadata->InUser == user &&
        info->Metadata->NetWork == network)
      ++n;
    return true;
  });
  return n;
}

}  // namespace tarsel::listener::interop
