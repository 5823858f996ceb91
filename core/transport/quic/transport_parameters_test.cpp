/*
 * Checks the transport parameter reader and writer against hand-written hex and against each
 * other. The inputs are runs of parameters, each a varint id, a varint length and that many bytes
 * of value, so 01 02 4064 is id 1 with the two-byte value 100. One test reads a known client's
 * parameters, one encodes a full server set and reads it back, and the rest feed the reader values
 * it must refuse or step over.
 */
#include "transport/quic/transport_parameters.h"

#include <gtest/gtest.h>

#include "component/quic_wire/version.h"
#include "transport/quic/test_hex.h"
#include "transport/quic/transport_error.h"

namespace tarsel::transport::quic {

// The wire primitives shared with the sniffer (component/quic_wire) are this transport's own.
using namespace ::tarsel::component::quic_wire;
namespace {

using testing::Hex;
using testing::ToHex;

TEST(QuicTransportParameters, ReadsThePublishedClientHelloParameters) {
  // The quic_transport_parameters extension of the client hello in the published Initial.
  auto p = DecodeTransportParameters(
      Hex("0408ffffffffffffffff05048000ffff07048000ffff0801100104800075300901100f088394c8f03e5157"
          "0806048000ffff"),
      Perspective::kClient);
  ASSERT_TRUE(p) << p.error().text();
  // Eight ff bytes: the top two bits select the eight-byte form and the other 62 bits are all
  // ones, the largest value a varint can carry.
  EXPECT_EQ(p->initial_max_data, (uint64_t{1} << 62) - 1);
  EXPECT_EQ(p->initial_max_stream_data_bidi_local, 65535u);
  EXPECT_EQ(p->initial_max_stream_data_bidi_remote, 65535u);
  EXPECT_EQ(p->initial_max_stream_data_uni, 65535u);
  EXPECT_EQ(p->initial_max_streams_bidi, 16u);
  EXPECT_EQ(p->initial_max_streams_uni, 16u);
  // 80007530 is a four-byte varint; without its two length bits it is 0x7530, or 30000.
  EXPECT_EQ(p->max_idle_timeout_ms, 30000u);
  EXPECT_EQ(ToHex(*p->initial_source_connection_id), "8394c8f03e515708");
  // Left out: the defaults.
  EXPECT_EQ(p->max_udp_payload_size, 65527u);
  EXPECT_EQ(p->ack_delay_exponent, 3u);
  EXPECT_EQ(p->max_ack_delay_ms, 25u);
  EXPECT_EQ(p->active_connection_id_limit, 2u);
  EXPECT_FALSE(p->max_datagram_frame_size);
}

TEST(QuicTransportParameters, ServerParametersRoundTrip) {
  TransportParameters p;
  p.original_destination_connection_id = Hex("8394c8f03e515708");
  p.max_idle_timeout_ms = 30000;
  p.stateless_reset_token = std::array<uint8_t, 16>{1, 2, 3};
  p.max_udp_payload_size = 1452;
  p.initial_max_data = 1 << 24;
  p.initial_max_streams_bidi = 100;
  p.ack_delay_exponent = 10;
  p.max_ack_delay_ms = 100;
  p.disable_active_migration = true;
  // The connection id has two bytes because an empty one is refused, as the table in the next test
  // shows. The IPv6 address and port stay zero.
  p.preferred_address = PreferredAddress{{127, 0, 0, 1}, 4433, {}, 0, Hex("0102"), {9}};
  p.active_connection_id_limit = 8;
  // Present but empty, which has to come back as something other than absent.
  p.initial_source_connection_id = Hex("");
  p.retry_source_connection_id = Hex("aabbcc");
  p.max_datagram_frame_size = 65535;
  p.version_information = VersionInformation{kVersion2, {kVersion2, kVersion1}};
  const auto encoded = EncodeTransportParameters(p);
  auto back = DecodeTransportParameters(encoded, Perspective::kServer);
  ASSERT_TRUE(back) << back.error().text();
  // Comparing the two encodings also covers fields without a check of their own below, such as
  // ack_delay_exponent.
  EXPECT_EQ(ToHex(EncodeTransportParameters(*back)), ToHex(encoded));
  EXPECT_EQ(back->preferred_address->ipv4_port, 4433);
  EXPECT_EQ(ToHex(back->preferred_address->connection_id), "0102");
  EXPECT_EQ(*back->max_datagram_frame_size, 65535u);
  EXPECT_TRUE(back->disable_active_migration);
  EXPECT_TRUE(back->initial_source_connection_id && back->initial_source_connection_id->empty());
  EXPECT_EQ(back->version_information->chosen_version, kVersion2);
  EXPECT_EQ(back->version_information->available_versions,
            (std::vector<uint32_t>{kVersion2, kVersion1}));
  // A client may not send what only a server knows.
  auto from_client = DecodeTransportParameters(encoded, Perspective::kClient);
  ASSERT_FALSE(from_client);
  // Four of the parameters set above are server-only, so this does not tell which one was refused;
  // the next test sends two of them alone.
  EXPECT_EQ(from_client.error(), ErrTransportParameter);
}

// A row's hex reads as id, length, value. In 0302444f the value 0x444f loses its length bits and
// becomes 1103, under the 1200 minimum; d000000000000001 is 2^60 + 1, one more than a stream count
// may be.
TEST(QuicTransportParameters, ValuesBeyondTheirLimitsAreRefused) {
  struct Case {
    const char* name;
    const char* encoded;
    // Server-only parameters with a bad value come from a server here, otherwise the sender alone
    // would be reason enough to refuse them.
    Perspective sender;
  } cases[] = {
      {"repeated parameter",
       "010119"
       "010119",
       Perspective::kClient},
      {"length past the end", "0105ff", Perspective::kClient},
      {"integer with trailing bytes", "01020101", Perspective::kClient},
      {"max_udp_payload_size below 1200", "0302444f", Perspective::kClient},
      {"ack_delay_exponent above 20", "0a0115", Perspective::kClient},
      {"max_ack_delay of 2^14", "0b0480004000", Perspective::kClient},
      {"initial_max_streams_bidi above 2^60", "0808d000000000000001", Perspective::kClient},
      {"initial_max_streams_uni above 2^60", "0908d000000000000001", Perspective::kClient},
      {"active_connection_id_limit of 1", "0e0101", Perspective::kClient},
      {"disable_active_migration with a value", "0c0100", Perspective::kClient},
      {"initial_source_connection_id of 21 bytes", "0f15000102030405060708090a0b0c0d0e0f1011121314",
       Perspective::kClient},
      {"stateless_reset_token of 15 bytes", "020f000102030405060708090a0b0c0d0e",
       Perspective::kServer},
      {"original_destination_connection_id from a client", "000101", Perspective::kClient},
      {"retry_source_connection_id from a client", "100101", Perspective::kClient},
      {"preferred_address with an empty connection id",
       "0d297f0000011151"
       "00000000000000000000000000000000"
       "000000"
       "0102030405060708090a0b0c0d0e0f10",
       Perspective::kServer},
      {"version_information of 5 bytes", "1105000000010a", Perspective::kClient},
      {"version_information empty", "1100", Perspective::kClient},
      {"version_information choosing version 0", "110400000000", Perspective::kClient},
      {"version_information offering version 0", "11080000000100000000", Perspective::kClient},
  };
  for (const Case& c : cases) {
    auto p = DecodeTransportParameters(Hex(c.encoded), c.sender);
    ASSERT_FALSE(p) << c.name;
    EXPECT_EQ(CodeOf(p.error()), TransportErrorCode::kTransportParameterError) << c.name;
  }
}

TEST(QuicTransportParameters, UnknownAndGreaseParametersAreSkipped) {
  // A reserved id (31 * 1 + 27 = 58) with a payload, then max_idle_timeout.
  auto p = DecodeTransportParameters(Hex("403a03aabbcc"
                                         "01024064"),
                                     Perspective::kClient);
  ASSERT_TRUE(p) << p.error().text();
  // The value 100 is reached only if the reader steps over exactly the three payload bytes. The id
  // 58 would fit in one byte, so 403a also shows that a longer varint than needed is accepted.
  EXPECT_EQ(p->max_idle_timeout_ms, 100u);
}

}  // namespace
}  // namespace tarsel::transport::quic
