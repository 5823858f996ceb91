// A peer's control stream and HTTP datagrams of arbitrary bytes, against a client session
// that takes datagrams and has one request open. The first byte is the length of the control
// stream's bytes after its type; the rest are datagrams, each after a length byte. A whole
// SETTINGS frame must be kept as it reads, and only datagrams of the open request with
// context 0 may come out, in order and unchanged; the rest is dropped without a crash.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "transport/quic/connection_pair_for_test.h"
#include "transport/quic/http3/session.h"
#include "transport/quic/wire.h"

namespace quic = tarsel::transport::quic;
namespace http3 = tarsel::transport::quic::http3;

namespace {

// The SETTINGS of a control stream that starts with a whole SETTINGS frame, read pair by pair
// up to the first cut one.
std::optional<std::map<uint64_t, uint64_t>> SettingsFuzzExpected(std::span<const uint8_t> control) {
  quic::WireReader r(control);
  uint64_t type = 0;
  uint64_t length = 0;
  std::span<const uint8_t> payload;
  if (!r.Varint(type) || !r.Varint(length) || type != 0x04 || !r.Bytes(length, payload))
    return std::nullopt;
  std::map<uint64_t, uint64_t> settings;
  quic::WireReader p(payload);
  uint64_t id = 0;
  uint64_t value = 0;
  while (p.Varint(id) && p.Varint(value))
    settings[id] = value;
  return settings;
}

// The payload `datagram` carries for request stream 0, if it is one of its datagrams.
std::optional<std::vector<uint8_t>> SettingsFuzzForStreamZero(std::span<const uint8_t> datagram) {
  quic::WireReader r(datagram);
  uint64_t quarter = 0;
  uint64_t context = 0;
  if (!r.Varint(quarter) || !r.Varint(context) || quarter != 0 || context != 0) return std::nullopt;
  return std::vector<uint8_t>(datagram.begin() + static_cast<long>(r.Position()), datagram.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::span<const uint8_t> input(data + 1, size - 1);
  const size_t control_length = std::min<size_t>(data[0], input.size());
  const auto control = input.first(control_length);
  std::vector<std::vector<uint8_t>> datagrams;
  for (size_t at = control_length; at < input.size();) {
    const size_t n = std::min<size_t>(input[at], input.size() - at - 1);
    datagrams.emplace_back(input.begin() + static_cast<long>(at + 1),
                           input.begin() + static_cast<long>(at + 1 + n));
    at += 1 + n;
  }

  static const auto credential = quic::TestCredential();
  quic::ConnectionConfig config;
  config.max_datagram_frame_size = 65535;
  auto tls = quic::ConnectionPair::DefaultClientTls();
  tls->NextProtos = {"h3"};
  quic::ConnectionPair pair(config, config, tls, {credential, {"h3"}});
  if (!pair.client() || !pair.RunUntil([&] {
        return pair.client()->HandshakeDone() && pair.server() && pair.server()->HandshakeDone();
      }))
    return 0;
  http3::Session::Options options;
  options.datagrams = true;
  auto client = http3::Session::New(*pair.client(), http3::Session::Side::kClient, options);
  if (!client) std::abort();
  auto request = (*client)->SubmitRequest({{":method", "CONNECT"},
                                           {":protocol", "connect-ip"},
                                           {":scheme", "https"},
                                           {":authority", "fuzz.test"},
                                           {":path", "/"}},
                                          true);
  if (!request || *request != 0) std::abort();
  (void)(*client)->Pump();

  quic::Connection& server = *pair.server();
  auto control_stream = server.OpenStream(false);
  if (!control_stream) std::abort();
  std::vector<uint8_t> control_bytes{0x00};
  control_bytes.insert(control_bytes.end(), control.begin(), control.end());
  (void)server.StreamWrite(*control_stream, control_bytes, false);
  std::vector<std::vector<uint8_t>> expected;
  for (const auto& d : datagrams) {
    if (server.SendDatagram(d)) continue;  // too large, or not now
    if (auto payload = SettingsFuzzForStreamZero(d)) expected.push_back(std::move(*payload));
  }

  std::vector<std::vector<uint8_t>> received;
  pair.RunUntil(
      [&] {
        (void)(*client)->Pump();
        while (auto d = (*client)->TakeDatagram(0))
          received.push_back(std::move(*d));
        return pair.client()->Closed().has_value() ||
               ((*client)->PeerSettings() && received.size() == expected.size());
      },
      std::chrono::seconds(2));

  // What came out is what was sent for the open request, in order, some perhaps dropped.
  size_t next = 0;
  for (const auto& d : received) {
    while (next < expected.size() && expected[next] != d)
      ++next;
    if (next == expected.size()) std::abort();
    ++next;
  }
  if (auto settings = SettingsFuzzExpected(control);
      settings && (*client)->PeerSettings() && *(*client)->PeerSettings() != *settings)
    std::abort();
  return 0;
}
