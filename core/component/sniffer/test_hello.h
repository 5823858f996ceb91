#pragma once
// Builds TLS client hello messages and records for the sniffer tests and fuzz seeds.
#include <cstdint>
#include <string>
#include <vector>

namespace tarsel::component::sniffer::testing {

// A client hello handshake message (type 1 with its 24-bit length) whose extensions carry a
// supported_versions extension and, unless `server_name` is empty, a server_name extension.
inline std::vector<uint8_t> ClientHello(const std::string& server_name) {
  std::vector<uint8_t> body{0x03, 0x03};
  body.insert(body.end(), 32, 0x11);                  // random
  body.push_back(0);                                  // no session id
  body.insert(body.end(), {0x00, 0x02, 0x13, 0x01});  // one cipher suite
  body.insert(body.end(), {0x01, 0x00});              // null compression
  std::vector<uint8_t> ext;
  if (!server_name.empty()) {
    const size_t n = server_name.size();
    ext.insert(ext.end(), {0x00, 0x00, uint8_t((n + 5) >> 8), uint8_t(n + 5), uint8_t((n + 3) >> 8),
                           uint8_t(n + 3), 0x00, uint8_t(n >> 8), uint8_t(n)});
    ext.insert(ext.end(), server_name.begin(), server_name.end());
  }
  ext.insert(ext.end(), {0x00, 0x2b, 0x00, 0x03, 0x02, 0x03, 0x04});
  body.push_back(uint8_t(ext.size() >> 8));
  body.push_back(uint8_t(ext.size()));
  body.insert(body.end(), ext.begin(), ext.end());
  std::vector<uint8_t> msg{0x01, uint8_t(body.size() >> 16), uint8_t(body.size() >> 8),
                           uint8_t(body.size())};
  msg.insert(msg.end(), body.begin(), body.end());
  return msg;
}

// The message cut into handshake records of at most `record_size` payload bytes.
inline std::vector<uint8_t> Records(const std::vector<uint8_t>& msg, size_t record_size) {
  std::vector<uint8_t> out;
  for (size_t at = 0; at < msg.size(); at += record_size) {
    size_t n = std::min(record_size, msg.size() - at);
    out.insert(out.end(), {22, 3, 1, uint8_t(n >> 8), uint8_t(n)});
    out.insert(out.end(), msg.begin() + at, msg.begin() + at + n);
  }
  return out;
}

}  // namespace tarsel::component::sniffer::testing
