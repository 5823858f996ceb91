/*
 * Checks the header builders against fixed hex strings and then feeds their output to
 * ParsePacketHeader, so that writing and reading are tested against the same bytes. Malformed
 * input is written out by hand. Parsed byte strings are views, so the tests that inspect them keep
 * the datagram in a named variable.
 */
#include "transport/quic/packet_header.h"

#include <gtest/gtest.h>

#include "transport/quic/retry_integrity.h"
#include "transport/quic/test_hex.h"

namespace tarsel::transport::quic {
namespace {

using testing::Hex;
using testing::ToHex;

// The expected strings fix the length field too: 4 + 1178 gives 449e, 2 + 115 gives the two-byte
// form 4075 because 117 exceeds 63, and 2 + 30 fits the single byte 20. Handshake and 0-RTT
// headers go straight from the source ID to that field, without a token length.
TEST(QuicPacketHeader, BuildsAndReadsThePublishedHeaders) {
  struct Case {
    uint32_t version;
    LongPacketType type;
    const char* dcid;
    const char* scid;
    uint64_t pn;
    size_t pn_length;
    size_t payload_length;
    const char* header;
  } cases[] = {
      {kVersion1, LongPacketType::kInitial, "8394c8f03e515708", "", 2, 4, 1178,
       "c300000001088394c8f03e5157080000449e00000002"},
      {kVersion2, LongPacketType::kInitial, "8394c8f03e515708", "", 2, 4, 1178,
       "d36b3343cf088394c8f03e5157080000449e00000002"},
      {kVersion1, LongPacketType::kInitial, "", "f067a5502a4262b5", 1, 2, 115,
       "c1000000010008f067a5502a4262b50040750001"},
      {kVersion2, LongPacketType::kInitial, "", "f067a5502a4262b5", 1, 2, 115,
       "d16b3343cf0008f067a5502a4262b50040750001"},
      {kVersion2, LongPacketType::kHandshake, "01", "02", 0x1234, 2, 30,
       "f16b3343cf01010102201234"},
      {kVersion1, LongPacketType::kZeroRtt, "0a0b", "", 7, 1, 100,
       "d0000000010"
       "20a0b00406507"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    const VersionConstants& v = *FindVersion(c.version);
    const auto dcid = Hex(c.dcid);
    const auto scid = Hex(c.scid);
    const auto header =
        LongHeaderBytes(v, c.type, dcid, scid, {}, c.pn, c.pn_length, c.payload_length);
    EXPECT_EQ(ToHex(header), c.header);

    // Read back from a datagram that holds the whole packet and a second one after it.
    std::vector<uint8_t> datagram = header;
    // The built header already includes the packet number, so payload_length filler bytes complete
    // the packet: 22 + 1178 = 1200 in the first case.
    datagram.resize(header.size() + c.payload_length, 0xee);
    const size_t packet_size = datagram.size();
    // These bytes start with a valid short-header byte, so counting them into the packet would
    // show up as a packet_length 4 too large.
    datagram.insert(datagram.end(), {0x40, 1, 2, 3});
    auto parsed = ParsePacketHeader(datagram, 0);
    ASSERT_TRUE(parsed) << parsed.error().text();
    EXPECT_EQ(parsed->form, HeaderForm::kLong);
    EXPECT_EQ(parsed->version, c.version);
    EXPECT_EQ(parsed->type, c.type);
    EXPECT_EQ(ToHex(parsed->dcid), c.dcid);
    EXPECT_EQ(ToHex(parsed->scid), c.scid);
    // The packet number closes the header, so in the first case it starts at 22 - 4 = 18.
    EXPECT_EQ(parsed->pn_offset, header.size() - c.pn_length);
    EXPECT_EQ(parsed->packet_length, packet_size);
  }
}

TEST(QuicPacketHeader, RetryPacketsMatchThePublishedBytes) {
  const auto original_dcid = Hex("8394c8f03e515708");
  const auto scid = Hex("f067a5502a4262b5");
  const std::string token = "token";
  const std::span<const uint8_t> token_bytes(reinterpret_cast<const uint8_t*>(token.data()),
                                             token.size());
  struct Case {
    uint32_t version;
    const char* packet;
  } cases[] = {
      {kVersion1, "ff000000010008f067a5502a4262b5746f6b656e04a265ba2eff4d829058fb3f0f2496ba"},
      {kVersion2, "cf6b3343cf0008f067a5502a4262b5746f6b656ec8646ce8bfe33952d955543665dcc7b6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    const VersionConstants& v = *FindVersion(c.version);
    // Unused bits of 0x0f fill the low half of the first byte, giving ff for version 1 and cf for
    // version 2, whose Retry type bits differ.
    const auto packet = RetryPacket(v, {}, scid, token_bytes, original_dcid, 0x0f);
    EXPECT_EQ(ToHex(packet), c.packet);
    auto parsed = ParsePacketHeader(packet, 0);
    ASSERT_TRUE(parsed) << parsed.error().text();
    EXPECT_EQ(parsed->type, LongPacketType::kRetry);
    EXPECT_EQ(ToHex(parsed->scid), ToHex(scid));
    EXPECT_EQ(std::string(parsed->token.begin(), parsed->token.end()), token);
    EXPECT_EQ(parsed->retry_tag.size(), kRetryTagLength);
    EXPECT_TRUE(RetryIntegrityValid(v, original_dcid, packet));
  }
}

TEST(QuicPacketHeader, VersionNegotiationEchoesTheClientsIds) {
  // This exceeds kMaxConnectionIdLength, a limit that Version Negotiation must not apply; the
  // length byte in the packet is 18 in hex.
  const auto client_dcid = Hex("0102030405060708090a0b0c0d0e0f101112131415161718");  // 24 bytes
  const auto client_scid = Hex("aabb");
  const uint32_t versions[] = {kVersion2, kVersion1};
  const auto packet = VersionNegotiationPacket(client_dcid, client_scid, versions, 0xff);
  EXPECT_EQ(ToHex(packet),
            "ff0000000002aabb180102030405060708090a0b0c0d0e0f1011121314151617186b3343cf00000001");
  auto parsed = ParsePacketHeader(packet, 0);
  ASSERT_TRUE(parsed) << parsed.error().text();
  EXPECT_EQ(parsed->form, HeaderForm::kVersionNegotiation);
  EXPECT_EQ(parsed->supported_versions,
            std::vector<uint32_t>(std::begin(versions), std::end(versions)));

  // The client's packet of an unknown version, with its 24-byte DCID, is read far enough to
  // answer it.
  std::vector<uint8_t> unknown = Hex("c01a2a3a4a18");
  unknown.insert(unknown.end(), client_dcid.begin(), client_dcid.end());
  // The source ID follows with its length byte. The three zero bytes after it stay unread, because
  // parsing stops once the version is found unknown.
  unknown.insert(unknown.end(), {2, 0xaa, 0xbb, 0, 0, 0});
  auto probe = ParsePacketHeader(unknown, 0);
  ASSERT_TRUE(probe) << probe.error().text();
  EXPECT_FALSE(probe->known_version);
  EXPECT_EQ(ToHex(probe->dcid), ToHex(client_dcid));
  EXPECT_EQ(ToHex(probe->scid), "aabb");
}

TEST(QuicPacketHeader, MalformedHeadersAreRefused) {
  struct Case {
    const char* name;
    const char* datagram;
    size_t short_dcid_length;
  } cases[] = {
      {"empty", "", 0},
      {"short header without fixed bit", "0001020304", 0},
      {"short header shorter than its DCID", "40010203", 8},
      {"long header without fixed bit", "80000000010100000000", 0},
      {"truncated version", "c0000000", 0},
      {"DCID past the end", "c00000000108010203", 0},
      {"21-byte DCID in version 1", "c00000000115000102030405060708090a0b0c0d0e0f10111213140000",
       0},
      {"Initial length past the end", "c0000000010000004005aabb", 0},
      {"Initial token past the end", "c00000000100000501", 0},
      {"Retry without room for the tag", "f000000001000001020304", 0},
      {"Version Negotiation with a partial version", "80000000000000010203", 0},
      {"Version Negotiation without versions", "800000000000", 0},
  };
  for (const Case& c : cases) {
    // The bytes from Hex last until the end of this statement, so a header parsed from them must
    // not be inspected afterwards; the checks below read the error alone.
    auto parsed = ParsePacketHeader(Hex(c.datagram), c.short_dcid_length);
    EXPECT_FALSE(parsed) << c.name;
    // EXPECT_FALSE lets the test go on, so error() is guarded against a header that parsed.
    if (!parsed) {
      EXPECT_EQ(parsed.error(), ErrMalformedHeader) << c.name;
    }
  }
}

}  // namespace
}  // namespace tarsel::transport::quic
