// Feeds arbitrary datagrams to the header reader and, for long headers of known versions and
// short headers, to packet opening: Initial keys from the packet's own DCID (as a server
// derives them), fixed 1-RTT keys of each cipher suite otherwise. Every packet of the datagram
// is visited, as a receiver walks coalesced packets.
#include <cstdint>
#include <vector>

#include "component/quic_wire/packet_protection.h"
#include "transport/quic/frame.h"
#include "transport/quic/packet_header.h"

namespace quic = tarsel::transport::quic;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  std::vector<uint8_t> datagram(data + 1, data + size);
  std::span<uint8_t> rest(datagram);
  const size_t short_dcid_length = mode % 21;
  while (!rest.empty()) {
    auto header = quic::ParsePacketHeader(rest, short_dcid_length);
    if (!header || header->packet_length == 0 || header->packet_length > rest.size()) break;
    const auto packet = rest.first(header->packet_length);
    const bool protected_packet =
        header->known_version && header->form != quic::HeaderForm::kVersionNegotiation &&
        !(header->form == quic::HeaderForm::kLong && header->type == quic::LongPacketType::kRetry);
    if (protected_packet) {
      quic::CipherSuite suite = quic::CipherSuite::kAes128GcmSha256;
      std::vector<uint8_t> secret(48, 0x5a);
      const quic::VersionConstants* version = quic::FindVersion(header->version);
      if (header->form == quic::HeaderForm::kLong) {
        secret = quic::DeriveInitialSecrets(*version, header->dcid).client;
      } else {
        version = quic::FindVersion(quic::kVersion1);
        suite = static_cast<quic::CipherSuite>((mode >> 5) % 3);
        secret.resize(quic::HashLength(quic::SuiteHash(suite)));
      }
      auto protection = quic::PacketProtection::New(
          suite, quic::DerivePacketKeyMaterial(suite, *version, secret));
      if (protection) {
        auto opened = protection->Open(packet, header->pn_offset, static_cast<int64_t>(mode) - 1);
        if (opened) (void)quic::ParseFrames(opened->payload);
      }
    }
    rest = rest.subspan(header->packet_length);
  }
  return 0;
}
